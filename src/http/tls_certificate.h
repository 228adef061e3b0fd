#pragma once
// The server's TLS identity: a self-signed ECDSA P-256 certificate for this
// machine's names and addresses, kept in a folder of the data folder and made
// anew only when it no longer fits; or a user's own certificate and key.
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwell::http {

// A certificate or key that cannot be used; the text says why.
struct TlsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `what`, followed by OpenSSL's newest error when there is one; clears the queue.
std::string openssl_error(const std::string& what);

inline constexpr int CERTIFICATE_DAYS = 825;  // the longest validity phones accept
inline constexpr int RENEW_BEFORE_DAYS = 30;
// Beside the certificate: held while it is checked and made, across processes.
inline constexpr const char* LOCK_FILE = "lock";

// Who the certificate names.
struct CertificateSubject {
  std::string host_name;               // CN "TarnWell on {host_name}", DNS host_name and host_name.local
  std::vector<std::string> addresses;  // the machine's non-loopback addresses (IPv4 or IPv6)
};

struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
  std::string fingerprint;  // SHA-256 of the DER certificate, "AA:BB:..."
  bool made_anew = false;
};

// The certificate in `dir` (cert.pem, key.pem), reused when both read, the key
// matches, it is valid for more than RENEW_BEFORE_DAYS after `now` and names
// every address of `subject`; otherwise a new one, written atomically (folder
// 0700, key 0600). All of it under an exclusive lock on `dir`/LOCK_FILE, so
// programs started at once make one certificate and all use it. Throws
// TlsError when the new one cannot be written.
TlsIdentity load_or_make_certificate(const std::filesystem::path& dir, const CertificateSubject& subject,
                                     std::time_t now = std::time(nullptr));

// A user's own certificate and key as they are; throws TlsError when either
// cannot be read or the key does not belong to the certificate.
TlsIdentity load_certificate_files(const std::filesystem::path& cert_file, const std::filesystem::path& key_file);

// A new self-signed certificate for `subject`, valid from `now`.
TlsIdentity make_certificate(const CertificateSubject& subject, std::time_t now = std::time(nullptr));

// What a certificate says, for checks and tests.
struct CertificateFacts {
  std::string common_name;
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_addresses;  // as text, "127.0.0.1", "::1"
  std::time_t not_before = 0;
  std::time_t not_after = 0;
  bool is_ca = true;
  std::string fingerprint;
  int serial_bits = 0;
};
CertificateFacts read_certificate(const std::string& cert_pem);

}  // namespace tarnwell::http

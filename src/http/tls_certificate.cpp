/*
 * Builds, reads and checks the X.509 certificate and private key that the server shows, using
 * OpenSSL. load_or_make_certificate ties it together: under a lock it reads the stored pair
 * through load_certificate_files, lets unfit_reason compare the certificate with the wanted
 * addresses and the clock, and otherwise turns to make_certificate and stores the result. A failed
 * check throws TlsError with OpenSSL's queued error, and the same exception type is how an
 * unusable stored pair leads to a new one. Certificate, key and buffers sit in unique_ptr aliases,
 * so a throw midway frees them.
 */
#include "http/tls_certificate.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "core/atomic_file.h"
#include "core/file_lock.h"

namespace tarnwell::http {

namespace fs = std::filesystem;

namespace {

// The free function is a template argument, so the deleter holds no state; unique_ptr skips it for
// a null pointer.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Names = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

void check(bool ok, const char* what) {
  if (!ok) throw TlsError(openssl_error(what));
}

// The memory belongs to the BIO, so the text is copied out before the BIO is freed.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The BIO reads from `pem` without copying it, so the text must outlive the BIO. Just the first
// certificate in the text is parsed.
Cert parse_cert(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "the certificate is not PEM");
  return cert;
}

// The callback supplies zero bytes, where OpenSSL's default one would prompt at the terminal and
// hold up the start.
Key parse_key(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  // No pass phrase: an encrypted key cannot be used unattended.
  Key key(PEM_read_bio_PrivateKey(
      bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
  check(key != nullptr, "the key is not an unencrypted PEM private key");
  return key;
}

// Hashes the DER form, so the PEM layout does not matter. SHA-256 gives 32 bytes, hence 64 digits
// and 31 colons; a byte 0xA5 becomes "A5".
std::string fingerprint_of(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  check(X509_digest(cert, EVP_sha256(), digest, &size) == 1, "cannot digest the certificate");
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    if (i) out += ':';
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 15];
  }
  return out;
}

// timegm reads the fields as UTC, whatever the local time zone. An unreadable time becomes 0,
// which unfit_reason then sees as long expired.
std::time_t asn1_time(const ASN1_TIME* t) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  return timegm(&tm);
}

// Ownership moves along: the entry takes the text, the list takes the entry, and freeing the list
// frees them all.
void add_dns(GENERAL_NAMES* names, const std::string& name) {
  GENERAL_NAME* entry = GENERAL_NAME_new();
  ASN1_IA5STRING* text = ASN1_IA5STRING_new();
  ASN1_STRING_set(text, name.data(), static_cast<int>(name.size()));
  GENERAL_NAME_set0_value(entry, GEN_DNS, text);
  sk_GENERAL_NAME_push(names, entry);
}

// The certificate holds raw network-order bytes, 4 for IPv4 and 16 for IPv6. Text that is neither
// adds nothing and returns false.
bool add_ip(GENERAL_NAMES* names, const std::string& address) {
  unsigned char bytes[16];
  int size = 0;
  if (::inet_pton(AF_INET, address.c_str(), bytes) == 1)
    size = 4;
  else if (::inet_pton(AF_INET6, address.c_str(), bytes) == 1)
    size = 16;
  else
    return false;
  GENERAL_NAME* entry = GENERAL_NAME_new();
  ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(octets, bytes, size);
  GENERAL_NAME_set0_value(entry, GEN_IPADD, octets);
  sk_GENERAL_NAME_push(names, entry);
  return true;
}

// X509_add_ext stores a copy, so the extension made here must still be freed; -1 appends it at the
// end.
void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  check(ext != nullptr, "cannot build a certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Every address the certificate must name: the machine's, and both loopbacks.
std::vector<std::string> wanted_addresses(const CertificateSubject& subject) {
  std::vector<std::string> out = subject.addresses;
  for (const char* loopback : {"127.0.0.1", "::1"})
    if (std::find(out.begin(), out.end(), loopback) == out.end()) out.push_back(loopback);
  return out;
}

// Why a stored identity no longer fits, or empty text when it does.
std::string unfit_reason(const TlsIdentity& id, const CertificateSubject& subject, std::time_t now) {
  // Addresses are compared as text, so the subject's must be spelled as inet_ntop prints them. An
  // unparsable certificate throws TlsError here, which the caller treats like an unfit one.
  CertificateFacts facts = read_certificate(id.cert_pem);
  // The limit is 30 * 86400 = 2592000 seconds; exactly that much left already counts as unfit, and
  // an expired certificate gives a negative difference.
  if (facts.not_after - now <= static_cast<std::time_t>(RENEW_BEFORE_DAYS) * 86400) return "it expires within 30 days";
  for (const auto& address : wanted_addresses(subject))
    if (std::find(facts.ip_addresses.begin(), facts.ip_addresses.end(), address) == facts.ip_addresses.end())
      return "it does not name " + address;
  return {};
}

}  // namespace

std::string openssl_error(const std::string& what) {
  // Takes the earliest queued error, then empties the queue so that leftovers are not blamed on a
  // later call.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return what + ": " + text;
}

TlsIdentity make_certificate(const CertificateSubject& subject, std::time_t now) {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "cannot make an ECDSA P-256 key");
  Cert cert(X509_new());
  // Version numbers count from zero: 2 means X.509 v3, which extensions require.
  check(cert && X509_set_version(cert.get(), 2) == 1, "cannot make a certificate");

  // A random positive 128-bit serial.
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "no random bytes for the serial");
  // Clearing the top bit keeps the number positive, and setting the next one fixes its length at
  // 127 bits: 0xFF becomes 0x7F, 0x00 becomes 0x40.
  serial[0] = static_cast<unsigned char>((serial[0] & 0x7f) | 0x40);
  Bignum number(BN_bin2bn(serial, sizeof serial, nullptr));
  check(number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())), "cannot set the serial");

  check(X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, &now) != nullptr &&
            X509_time_adj_ex(X509_getm_notAfter(cert.get()), CERTIFICATE_DAYS, 0, &now) != nullptr,
        "cannot set the validity");

  X509_NAME* name = X509_get_subject_name(cert.get());
  std::string common_name = "TarnWell on " + subject.host_name;
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) == 1,
        "cannot set the name");
  // Issuer equal to subject, together with signing by its own key below, makes the certificate
  // self-signed.
  X509_set_issuer_name(cert.get(), name);
  // Must precede the extensions: the subject key identifier "hash" is computed from this public
  // key.
  X509_set_pubkey(cert.get(), key.get());

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  add_extension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature");
  add_extension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), &ctx, NID_subject_key_identifier, "hash");

  // Names are built as values, never as configuration text, so no host name
  // can add an entry of its own.
  Names names(sk_GENERAL_NAME_new_null());
  for (const auto& address : wanted_addresses(subject)) add_ip(names.get(), address);
  add_dns(names.get(), "localhost");
  if (!subject.host_name.empty()) {
    add_dns(names.get(), subject.host_name);
    add_dns(names.get(), subject.host_name + ".local");
  }
  // The list is encoded into the certificate, so `names` still owns its entries and frees them.
  check(X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1,
        "cannot set the subject's names");

  // Signing comes last because the signature covers every field and extension set above.
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "cannot sign the certificate");

  TlsIdentity id;
  Bio cert_out(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(cert_out.get(), cert.get()) == 1, "cannot write the certificate");
  id.cert_pem = bio_text(cert_out.get());
  // The null cipher below writes the key unencrypted, as parse_key needs it; file permissions
  // protect it on disk.
  Bio key_out(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "cannot write the key");
  id.key_pem = bio_text(key_out.get());
  id.fingerprint = fingerprint_of(cert.get());
  id.made_anew = true;
  return id;
}

CertificateFacts read_certificate(const std::string& cert_pem) {
  Cert cert = parse_cert(cert_pem);
  CertificateFacts facts;
  char cn[256] = {};
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof cn) > 0)
    facts.common_name = cn;
  // The decoded list is a new object owned here; it is null without the extension, and the loop is
  // then skipped.
  Names names(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names.get(), i);
    if (entry->type == GEN_DNS) {
      const ASN1_IA5STRING* s = entry->d.dNSName;
      facts.dns_names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
    } else if (entry->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* s = entry->d.iPAddress;
      char text[INET6_ADDRSTRLEN] = {};
      // Any length other than 4 or 16 leaves `text` zeroed, so an empty address is recorded.
      int length = ASN1_STRING_length(s);
      if (length == 4 || length == 16)
        ::inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(s), text, sizeof text);
      facts.ip_addresses.emplace_back(text);
    }
  }
  facts.not_before = asn1_time(X509_get0_notBefore(cert.get()));
  facts.not_after = asn1_time(X509_get0_notAfter(cert.get()));
  facts.is_ca = X509_check_ca(cert.get()) != 0;
  facts.fingerprint = fingerprint_of(cert.get());
  Bignum serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr));
  facts.serial_bits = serial ? BN_num_bits(serial.get()) : 0;
  return facts;
}

TlsIdentity load_certificate_files(const fs::path& cert_file, const fs::path& key_file) {
  TlsIdentity id;
  if (!core::read_whole_file(cert_file, id.cert_pem)) throw TlsError("cannot read " + cert_file.string());
  if (!core::read_whole_file(key_file, id.key_pem)) throw TlsError("cannot read " + key_file.string());
  Cert cert = parse_cert(id.cert_pem);
  Key key = parse_key(id.key_pem);
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    // The mismatch left an entry in OpenSSL's queue; the message here is complete without it.
    ERR_clear_error();
    throw TlsError("the key " + key_file.string() + " does not belong to the certificate " + cert_file.string());
  }
  id.fingerprint = fingerprint_of(cert.get());
  return id;
}

TlsIdentity load_or_make_certificate(const fs::path& dir, const CertificateSubject& subject, std::time_t now) {
  const fs::path cert_file = dir / "cert.pem", key_file = dir / "key.pem";
  // Two programs starting at once on one data folder take turns: the second
  // waits while the first makes the certificate, then finds and uses it, so
  // the certificate served is always the one kept.
  std::error_code ec;
  // True only when the folder was newly created, so an existing one keeps its mode unless a
  // certificate is made below. The lock file needs the folder.
  if (fs::create_directories(dir, ec)) ::chmod(dir.c_str(), 0700);
  core::FileLock lock(dir / LOCK_FILE);
  try {
    TlsIdentity id = load_certificate_files(cert_file, key_file);
    if (unfit_reason(id, subject, now).empty()) return id;
  } catch (const TlsError&) {
    // missing, unreadable or not a pair: made anew below
  }
  TlsIdentity id = make_certificate(subject, now);
  // A failure here is not checked, as chmod then fails on the missing folder and reports it.
  fs::create_directories(dir, ec);
  if (::chmod(dir.c_str(), 0700) != 0) throw TlsError("cannot make the folder " + dir.string() + " private");
  // The key goes first: a certificate on disk always has its key beside it.
  std::string error = core::write_file_atomically(key_file, id.key_pem, 0600);
  // Skipped when the key could not be written. If the program stops between the two writes, the
  // next start finds no matching pair and makes a new one.
  if (error.empty()) error = core::write_file_atomically(cert_file, id.cert_pem, 0644);
  if (!error.empty()) throw TlsError("cannot store the TLS certificate: " + error);
  return id;
}

}  // namespace tarnwell::http

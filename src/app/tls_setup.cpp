/*
 * Chooses a certificate, builds the TLS context from it and reports the outcome in one log line.
 * Failures in loading or making the certificate become an error line and an empty context, so the
 * caller can go on with plain HTTP.
 */
#include "app/tls_setup.h"

#include "core/machine_addresses.h"
#include "web/server_addresses.h"

namespace tarnwell::app {

namespace fs = std::filesystem;

namespace {
// A missing key and a value that is not a string both give "", so a number under tls_cert_file
// counts as not set.
std::string text_value(const nlohmann::ordered_json& config, const char* key) {
  auto it = config.find(key);
  return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

http::CertificateSubject this_machine() {
  std::string name = web::host_name();
  return {name.empty() ? "localhost" : name, core::non_loopback_addresses()};
}

TlsSetup set_up_tls(const nlohmann::ordered_json& config, const fs::path& config_dir, const fs::path& data_dir,
                    const http::CertificateSubject& subject) {
  TlsSetup setup;
  std::string cert_file = text_value(config, "tls_cert_file");
  std::string key_file = text_value(config, "tls_key_file");
  try {
    http::TlsIdentity identity;
    if (!cert_file.empty() || !key_file.empty()) {
      if (cert_file.empty() || key_file.empty())
        throw http::TlsError("config.json names only one of tls_cert_file and tls_key_file");
      // Joining with operator/ keeps an absolute path as it is: "/a" / "c.pem" gives "/a/c.pem",
      // but "/a" / "/b/c.pem" gives "/b/c.pem".
      identity = http::load_certificate_files(config_dir / cert_file, config_dir / key_file);
    } else {
      identity = http::load_or_make_certificate(data_dir / "tls", subject);
    }
    setup.context = http::make_server_context(identity);
    setup.fingerprint = identity.fingerprint;
    // A reused or user-supplied certificate leaves the line empty, and the caller then logs
    // nothing.
    if (identity.made_anew)
      setup.line = "New TLS certificate for " + subject.host_name + ", fingerprint (SHA-256) " + identity.fingerprint;
  } catch (const std::exception& e) {
    // The caller decides by the context alone whether HTTPS is on, so it must be empty here.
    setup.context.reset();
    setup.level = core::LogLevel::error;
    setup.line = std::string("TLS is off, only HTTP is served: ") + e.what();
  }
  return setup;
}

}  // namespace tarnwell::app

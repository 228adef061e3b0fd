#pragma once
// The server's TLS at start: the user's own certificate when config.json
// names one (tls_cert_file, tls_key_file), otherwise this machine's own
// self-signed one, kept in the data folder and made anew when it no longer fits.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app_log.h"
#include "http/tls_context.h"

namespace tarnwell::app {

struct TlsSetup {
  http::TlsContext context;  // empty: HTTPS stays off
  std::string fingerprint;   // "AA:BB:..." of the certificate in use
  // One line for the control log when there is something to say: a new
  // certificate, or why HTTPS is off.
  core::LogLevel level = core::LogLevel::info;
  std::string line;
};

// `config` is config.json's object (paths in it are taken relative to
// `config_dir`); the own certificate lives in `data_dir`/tls.
TlsSetup set_up_tls(const nlohmann::ordered_json& config, const std::filesystem::path& config_dir,
                    const std::filesystem::path& data_dir, const http::CertificateSubject& subject);

// This machine's names and addresses, as its own certificate names them.
http::CertificateSubject this_machine();

}  // namespace tarnwell::app

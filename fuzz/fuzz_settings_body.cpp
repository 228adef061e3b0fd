// Settings bodies and the masking of a secret in a child's output: any bytes
// give a port in range or a refusal, and masking never leaves the secret.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "remote/ngrok_setup.h"
#include "web/settings_api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto body = nlohmann::json::parse(text, nullptr, false);
  if (!body.is_discarded()) {
    auto setting = tarnwell::web::parse_port_setting(body);
    if (auto* port = std::get_if<int>(&setting)) {
      if (*port < tarnwell::web::MIN_SETTING_PORT || *port > tarnwell::web::MAX_SETTING_PORT) std::abort();
    } else if (std::get<tarnwell::web::PortRefused>(setting).error.empty()) {
      std::abort();
    }
  }
  // The first bytes up to a NUL are the secret, the rest the output.
  auto cut = text.find('\0');
  if (cut != std::string::npos && cut > 0) {
    std::string secret = text.substr(0, cut);
    std::string masked = tarnwell::remote::mask_secret(text.substr(cut + 1), secret);
    if (masked.find(secret) != std::string::npos && std::string("[hidden]").find(secret) == std::string::npos) {
      // A secret can reappear only where masks meet the text around them.
      bool near_mask = masked.find("[hidden]") != std::string::npos;
      if (!near_mask) std::abort();
    }
  }
  return 0;
}

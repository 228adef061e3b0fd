#pragma once
// /api/settings: the port, read by any admitted client and changed by the
// local administrator. The new port is saved and taken at once; the running
// listener keeps its port until the server is started again.
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "web/page_context.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::web {

inline constexpr int MIN_SETTING_PORT = 1024;
inline constexpr int MAX_SETTING_PORT = 65535;

// The outcome of reading a settings body.
struct PortRefused {
  std::string error;  // the reply's error text
};
using PortSetting = std::variant<int, PortRefused>;

// `port` of a settings body (8080 when the key is missing): a number, whose
// fraction is cut, or a text of digits. Refuses a body that is not an object,
// a value that is not a whole number, and a port outside 1024 to 65535.
PortSetting parse_port_setting(const nlohmann::json& body);

// GET and POST of /api/settings.
void handle_settings_api(http::FileServerHandler& request, const PageContext& web);

}  // namespace tarnwell::web

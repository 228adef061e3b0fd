/*
 * Answers requests for the port setting: any method but POST gets the current port, while a POST
 * runs its body through parse_port_setting and then stores the result. The parser returns either
 * the port or a refusal text, so bad values travel as data and unreadable bodies arrive as
 * exceptions. Each failure replies and returns at once, so the config is only asked to store a
 * port within range.
 */
#include "web/settings_api.h"

#include <cmath>
#include <optional>

#include "core/config_store.h"
#include "core/text.h"
#include "http/file_server_handler.h"

namespace tarnwell::web {
using nlohmann::json;

namespace {
constexpr const char* RANGE_ERROR = "Port must be 1024-65535";
constexpr const char* WHOLE_NUMBER_ERROR = "port must be a whole number";
// A port and nothing else.
constexpr std::size_t SETTINGS_BODY_LIMIT = 4 * 1024;

// A text of digits with an optional sign and surrounding blanks, as a number
// clamped far outside the port range when it is huge.
std::optional<long long> digits_value(std::string_view text) {
  text = core::trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Reached by empty text, blanks and a lone sign alike.
  if (text.empty()) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Growth stops once value reaches 1,000,000,000, so the result is at most 9,999,999,999 and
    // long input cannot overflow. The loop still runs on, to refuse a later character that is no
    // digit.
    if (value < 1'000'000'000) value = value * 10 + (c - '0');  // beyond that it is out of range anyway
  }
  return negative ? -value : value;
}
}  // namespace

PortSetting parse_port_setting(const json& body) {
  if (!body.is_object()) return PortRefused{"request body must be a JSON object"};
  auto it = body.find("port");
  if (it == body.end()) return core::DEFAULT_PORT;
  long long port = 0;
  if (it->is_number_integer()) {
    // An unsigned value beyond long long could turn negative in the conversion, so it is capped
    // first and then fails the range check.
    port = it->is_number_unsigned() && it->get<std::uint64_t>() > 1'000'000'000ULL ? 1'000'000'000LL
                                                                                    : it->get<long long>();
  } else if (it->is_number_float()) {
    // Cuts toward zero: 8080.9 gives 8080, and 1023.9 gives 1023, which is refused. Infinity and
    // NaN pass through trunc and are caught next.
    double value = std::trunc(it->get<double>());
    if (!std::isfinite(value)) return PortRefused{WHOLE_NUMBER_ERROR};
    // Clamped before the cast, because converting a double outside the long long range is
    // undefined.
    port = value > 1e9 ? 1'000'000'000LL : value < -1e9 ? -1'000'000'000LL : static_cast<long long>(value);
  } else if (it->is_string()) {
    auto value = digits_value(it->get_ref<const std::string&>());
    if (!value) return PortRefused{WHOLE_NUMBER_ERROR};
    port = *value;
  } else {
    return PortRefused{WHOLE_NUMBER_ERROR};
  }
  if (port < MIN_SETTING_PORT || port > MAX_SETTING_PORT) return PortRefused{RANGE_ERROR};
  return static_cast<int>(port);
}

void handle_settings_api(http::FileServerHandler& request, const PageContext& web) {
  auto& config = web.config;
  if (request.method() != "POST") {
    request.send_json(200, {{"port", config.port()}});
    return;
  }
  PortSetting setting = PortRefused{};
  try {
    setting = parse_port_setting(request.read_json_body(SETTINGS_BODY_LIMIT));
  } catch (const http::BodyRefused& e) {
    // This exception brings its own HTTP status; the others below reply 400.
    request.send_json(e.status, {{"success", false}, {"error", e.what()}});
    return;
  } catch (const std::exception& e) {
    request.send_json(400, {{"success", false}, {"error", e.what()}});
    return;
  }
  if (auto* refused = std::get_if<PortRefused>(&setting)) {
    request.send_json(400, {{"success", false}, {"error", refused->error}});
    return;
  }
  std::string error;
  if (!config.set_port(std::get<int>(setting), &error)) {
    request.send_json(500, {{"success", false}, {"error", "Error saving config: " + error}});
    return;
  }
  request.send_json(200, {{"success", true}, {"message", "Port saved. Restart server to apply."}});
}

}  // namespace tarnwell::web

/*
 * Reads optional members of a JSON body into numbers or text. Every reader goes through member(),
 * so a body that is not an object, an absent key and a null all end as nullopt, and the caller
 * picks the default with value_or.
 */
#include "tools/json_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/text.h"

namespace tarnwell::tools {

namespace {
const nlohmann::json* member(const nlohmann::json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<double> parse_number(std::string_view text) {
  text = core::trim(text);
  if (text.empty()) return std::nullopt;
  std::string s(text);
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // The whole text must be used up, so "12px" is refused; "inf", "nan" and an overflowing "1e999"
  // fail the finite test.
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}
}  // namespace

std::optional<double> number_member(const nlohmann::json& body, std::string_view key) {
  const auto* v = member(body, key);
  if (!v || v->is_boolean()) return std::nullopt;
  if (v->is_number()) {
    double d = v->get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (v->is_string()) return parse_number(v->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<long long> whole_member(const nlohmann::json& body, std::string_view key) {
  const auto* v = member(body, key);
  if (!v || v->is_boolean()) return std::nullopt;
  if (v->is_number_integer()) return v->get<long long>();
  if (v->is_number()) {
    double d = std::trunc(v->get<double>());
    // Below this bound a double holds whole numbers exactly and the cast stays in range. -2.7 has
    // become -2 by now.
    if (!std::isfinite(d) || std::fabs(d) > 9e15) return std::nullopt;
    return static_cast<long long>(d);
  }
  if (v->is_string()) {
    std::string_view text = core::trim(v->get_ref<const std::string&>());
    // from_chars takes no leading plus. It also stops at a point, so the text "2.7" is refused
    // while the number 2.7 gives 2.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    long long n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

std::optional<std::string> text_member(const nlohmann::json& body, std::string_view key) {
  const auto* v = member(body, key);
  if (!v || !v->is_string()) return std::nullopt;
  // Blank text comes back as an empty string, not as nullopt.
  return std::string(core::trim(v->get_ref<const std::string&>()));
}

}  // namespace tarnwell::tools

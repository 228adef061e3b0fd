#pragma once
// Reading the option members of the JSON tool bodies: numbers that may come
// as text, whole numbers cut towards zero, limits applied after defaults.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnwell::tools {

// A finite number, or a text holding one; otherwise nullopt.
std::optional<double> number_member(const nlohmann::json& body, std::string_view key);
// A number cut towards zero, or a text holding a whole number; otherwise nullopt.
std::optional<long long> whole_member(const nlohmann::json& body, std::string_view key);
// The member as text, trimmed; nullopt when absent, null or not text.
std::optional<std::string> text_member(const nlohmann::json& body, std::string_view key);

template <typename T>
T clamp_to(T value, T low, T high) {
  return value < low ? low : value > high ? high : value;
}

}  // namespace tarnwell::tools

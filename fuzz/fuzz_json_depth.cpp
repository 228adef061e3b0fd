// The nesting scan read against the parser: for any text the parser takes,
// the scan says "within" only when the parsed value nests no deeper than the
// bound, and always then for text without NUL bytes. The first byte picks the bound.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_depth.h"

namespace {

// Arrays and objects inside one another at the deepest place, the value itself counted.
std::size_t depth_of(const nlohmann::json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> open = {{&root, 0}};
  while (!open.empty()) {
    auto [value, depth] = open.back();
    open.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *value) open.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t bound = data[0] % 16;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool within = tarnwell::core::json_depth_within(text, bound);
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  std::size_t depth = depth_of(value);
  // Never less strict than the parser; exact where it reads the whole text
  // (it ends its input at a NUL byte, the scan does not).
  if (within && depth > bound) __builtin_trap();
  if (text.find('\0') == std::string_view::npos && !within && depth <= bound) __builtin_trap();
  return 0;
}

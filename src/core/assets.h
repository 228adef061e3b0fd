#pragma once
// Web assets (HTML, CSS, JS) embedded into the binary at build time.
// Keys are the file's path below src/ with the "assets/" folder left out:
// src/web/assets/pending/pending.html is "web/pending/pending.html".
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwell::core {

struct AssetMissing : std::runtime_error {
  explicit AssetMissing(const std::string& key) : std::runtime_error("missing asset: " + key) {}
};

std::string_view asset(std::string_view key);

}  // namespace tarnwell::core

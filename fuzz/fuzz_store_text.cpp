// Names and texts from clients: UTF-8 repair, trimming, line ends and the
// listing's JSON writer must cope with any bytes, and their output must read
// back as valid JSON and valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/text_codec.h"
#include "store/file_names.h"
#include "store/listing_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string valid = tarnwell::core::utf8_replace_invalid(bytes);
  if (tarnwell::core::utf8_replace_invalid(valid) != valid) __builtin_trap();  // repair is stable
  std::string lines = tarnwell::core::normalize_newlines(valid);
  if (lines.find('\r') != std::string::npos) __builtin_trap();
  auto trimmed = tarnwell::core::trim_text(bytes);
  if (trimmed.size() > bytes.size()) __builtin_trap();
  tarnwell::core::utf8_prefix(bytes, size % 7);
  tarnwell::store::plain_file_name(bytes);
  tarnwell::store::numbered_name(bytes, size);

  tarnwell::store::ListedFile file{std::string(bytes), size, "2024-01-01 00:00:00", tarnwell::store::file_type(bytes)};
  std::string text = tarnwell::store::listing_json({file}, {});
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || parsed[0]["name"].get<std::string>() != valid) __builtin_trap();

  // Any If-None-Match text: its own tag always matches, a list holding it too.
  const std::string tag = tarnwell::store::listing_etag(text);
  (void)tarnwell::store::etag_matches(bytes, tag);
  if (!tarnwell::store::etag_matches(std::string(bytes) + ", " + tag, tag)) __builtin_trap();
  return 0;
}

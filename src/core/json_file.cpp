/*
 * Turns JSON values into file text and back, leaving the replacement on disk to
 * write_file_atomically.
 */
#include "core/json_file.h"

#include <stdexcept>

#include "core/atomic_file.h"

namespace tarnwell::core {

std::string save_json_file(const std::filesystem::path& path, const nlohmann::ordered_json& value, JsonText text) {
  std::string body;
  try {
    // Invalid UTF-8 becomes U+FFFD instead of making dump throw.
    body = value.dump(2, ' ', text == JsonText::ascii, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    // Nothing has been written yet, so the old file stays.
    return e.what();
  }
  return write_file_atomically(path, body, PRIVATE_FILE_MODE);
}

std::optional<nlohmann::ordered_json> load_json_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  std::string text;
  if (!read_whole_file(path, text)) throw std::runtime_error("cannot read " + path.string());
  return nlohmann::ordered_json::parse(text);
}

}  // namespace tarnwell::core

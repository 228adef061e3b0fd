// What a client sends to resume an upload, and what the log makes of outside
// text: any query gives an id that is refused or stays one plain name inside
// the staging folder; any announcement text is read or refused without harm,
// and a chunk's marker name only as the name it stands for; free names fit
// the folder's limit and keep the extension; an escaped log
// text holds no control character.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "http/url_codec.h"
#include "core/text_codec.h"
#include "store/chunk_folder.h"
#include "store/file_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path staging = "/staging/.temp";
  for (auto& [key, value] : tarnwell::http::parse_query(bytes)) {
    if (tarnwell::store::file_id_problem(value)) continue;
    if (value.empty() || value.size() > tarnwell::store::MAX_FILE_ID_LENGTH) __builtin_trap();
    if (value.find_first_of(std::string_view("/\\.\0", 4)) != std::string::npos) __builtin_trap();
    auto folder = tarnwell::store::chunk_folder(staging, value);
    if (folder.parent_path() != staging || folder.filename() != "chunk_" + value) __builtin_trap();
  }

  if (auto announced = tarnwell::store::parse_announcement(bytes)) {
    if (announced->filename.size() > size) __builtin_trap();
    if (announced->client && announced->client->size() > size) __builtin_trap();
    if (announced->joined && announced->joined->name.size() > size) __builtin_trap();
  }

  // Any name the folder can hold has free names within its limit, each with
  // the name's extension, and cut only between UTF-8 characters.
  if (!tarnwell::store::name_problem(bytes)) {
    bool valid = tarnwell::core::utf8_replace_invalid(bytes) == bytes;
    for (std::uint64_t n : {0ULL, 1ULL, 99ULL, 18446744073709551615ULL}) {
      std::string name = tarnwell::store::numbered_name(bytes, n);
      if (valid && name.size() > tarnwell::store::MAX_NAME_BYTES) __builtin_trap();
      if (tarnwell::store::extension_of(name) != tarnwell::store::extension_of(bytes)) __builtin_trap();
      if (valid && tarnwell::core::utf8_replace_invalid(name) != name) __builtin_trap();
    }
  }

  // A marker name read back is the name it was made as.
  if (auto marker = tarnwell::store::parse_placed_marker(bytes)) {
    if (tarnwell::store::placed_marker_name(marker->index, marker->size) != bytes) __builtin_trap();
  }

  std::string escaped = tarnwell::core::escape_control(bytes);
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(escaped[i]);
    if (c < 0x20 || c == 0x7F) __builtin_trap();
    if (c == 0xC2 && i + 1 < escaped.size() && static_cast<unsigned char>(escaped[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(escaped[i + 1]) <= 0x9F)
      __builtin_trap();
  }
  return 0;
}

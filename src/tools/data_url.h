#pragma once
// Files sent as data URLs inside JSON bodies: the text up to the first comma
// is the header (scheme, media type, Base64 marker), the rest is the file in
// standard Base64. The bytes are decoded into a file, never held whole.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnwell::tools {

class JsonBody;
class ToolWorkspace;

struct DataUrlFile {
  std::string header;  // what precedes the first comma (at most its first 64 KiB)
  std::filesystem::path file;
  std::uint64_t size = 0;
};

// True when `value` is a string holding a comma.
bool is_data_url(const JsonBody& body, const nlohmann::json& value);

// Decodes a data URL (is_data_url must hold). Base64 that cannot be decoded
// throws a 500 ToolError with the decoder's message.
DataUrlFile decode_data_url(const JsonBody& body, const nlohmann::json& value, ToolWorkspace& workspace);

// Standard Base64 fed in pieces: characters outside the alphabet are skipped,
// "=" ends a group; the end must fall on a whole group ("Incorrect padding").
class Base64Decoder {
 public:
  // Appends decoded bytes to `out` (cleared by the caller when it likes).
  void feed(std::string_view text, std::string& out);
  // Throws std::runtime_error when the input ended inside a group.
  void finish() const;

 private:
  std::uint32_t bits_ = 0;
  int count_ = 0;          // characters in the current group
  std::uint64_t data_ = 0;  // alphabet characters seen
};

}  // namespace tarnwell::tools

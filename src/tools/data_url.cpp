/*
 * Turns the text of a data URL into a header string and a file of decoded bytes. The text may sit
 * in the JSON value or in a spooled file; either way it goes through the same steps, in blocks
 * when spooled, so a large upload need not be held in memory. The decoder keeps its partial group
 * between calls to feed, and finish must follow the last one to reject a truncated ending.
 */
#include "tools/data_url.h"

#include <array>
#include <cstdio>
#include <stdexcept>

#include "tools/tool_json_body.h"
#include "tools/tool_reply.h"
#include "tools/tool_workspace.h"

namespace tarnwell::tools {

namespace {

constexpr std::size_t MAX_HEADER = 64 * 1024;
constexpr std::size_t BLOCK = 262144;

// Maps a byte to its 6-bit value, or to -1 for a byte outside the alphabet, which feed skips.
constexpr std::array<signed char, 256> make_table() {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return t;
}
constexpr auto TABLE = make_table();

struct File {
  std::FILE* f = nullptr;
  ~File() {
    if (f) std::fclose(f);
  }
};

// Reads a spooled string piece by piece.
template <typename Each>
void each_block(const std::filesystem::path& path, Each&& each) {
  File in;
  in.f = std::fopen(path.c_str(), "rb");
  if (!in.f) throw ToolError(500, "Cannot read the request body");
  std::string block(BLOCK, '\0');
  while (std::size_t n = std::fread(block.data(), 1, block.size(), in.f)) {
    if (!each(std::string_view(block.data(), n))) return;
  }
}

}  // namespace

void Base64Decoder::feed(std::string_view text, std::string& out) {
  for (unsigned char c : text) {
    // Padding after fewer than two characters of a group is ignored. After two or more, a single
    // '=' already closes the group, and decoding can go on with a new one.
    if (c == '=') {
      if (count_ >= 2) {  // a short final group: its whole bytes are out already
        count_ = 0;
        bits_ = 0;
      }
      continue;
    }
    int v = TABLE[c];
    if (v < 0) continue;
    ++data_;
    bits_ = (bits_ << 6) | static_cast<std::uint32_t>(v);
    ++count_;
    // From the second character on, each one completes a byte. For "TWFu", T=19 and W=22 give
    // 1238, and 1238 >> 4 is 77, 'M'; F then gives 'a' with a shift of 2, and u gives 'n' with
    // none.
    if (count_ >= 2) out += static_cast<char>((bits_ >> ((4 - count_) * 2)) & 0xFF);
    if (count_ == 4) {
      count_ = 0;
      bits_ = 0;
    }
  }
}

void Base64Decoder::finish() const {
  // One leftover character holds only 6 bits, too few for a byte; two or three left over mean that
  // the padding is absent.
  if (count_ == 1)
    throw std::runtime_error("Invalid base64-encoded string: number of data characters (" + std::to_string(data_) +
                             ") cannot be 1 more than a multiple of 4");
  if (count_ != 0) throw std::runtime_error("Incorrect padding");
}

// A comma anywhere is the whole test; neither a "data:" prefix nor the Base64 text is checked.
bool is_data_url(const JsonBody& body, const nlohmann::json& value) {
  if (!value.is_string()) return false;
  if (const SpooledString* s = body.spooled(value)) {
    bool comma = false;
    each_block(s->file, [&](std::string_view block) {
      comma = block.find(',') != std::string_view::npos;
      return !comma;
    });
    return comma;
  }
  return value.get_ref<const std::string&>().find(',') != std::string::npos;
}

// The value must be a string. Without a comma, all of it counts as header and the file stays
// empty.
DataUrlFile decode_data_url(const JsonBody& body, const nlohmann::json& value, ToolWorkspace& workspace) {
  DataUrlFile result;
  result.file = workspace.new_file("data");
  File out;
  // The "x" makes the open fail if the file already exists, so nothing is overwritten.
  out.f = std::fopen(result.file.c_str(), "wbx");
  if (!out.f) throw ToolError(500, "Cannot store the file");
  Base64Decoder decoder;
  bool in_header = true;
  std::string bytes;
  auto take = [&](std::string_view piece) {
    if (in_header) {
      auto comma = piece.find(',');
      std::string_view head = piece.substr(0, comma);
      // The header can span several blocks; what exceeds MAX_HEADER is dropped while the search
      // for the comma goes on.
      if (result.header.size() < MAX_HEADER) result.header.append(head.substr(0, MAX_HEADER - result.header.size()));
      if (comma == std::string_view::npos) return true;
      in_header = false;
      piece.remove_prefix(comma + 1);
    }
    bytes.clear();
    decoder.feed(piece, bytes);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out.f) != bytes.size())
      throw ToolError(500, "Cannot store the file");
    result.size += bytes.size();
    return true;
  };
  if (const SpooledString* s = body.spooled(value))
    each_block(s->file, take);
  else
    take(value.get_ref<const std::string&>());
  try {
    decoder.finish();
  } catch (const std::runtime_error& e) {
    throw ToolError(500, e.what());
  }
  // Forces buffered bytes out while a failure can still be reported; the destructor ignores the
  // result of fclose.
  if (std::fflush(out.f) != 0) throw ToolError(500, "Cannot store the file");
  return result;
}

}  // namespace tarnwell::tools

/*
 * Builds the listing by appending to a single string, then derives a tag from the finished text
 * and compares it with the tags a client sends back. The same records in the same order give the
 * same text and so the same tag. Only names pass through the escaper; time and type are copied as
 * they are, so they must hold nothing that JSON would need escaped.
 */
#include "store/listing_json.h"

#include "core/digest.h"
#include "core/text.h"
#include "core/text_codec.h"
#include "store/size_format.h"

namespace tarnwell::store {

namespace {

void append_u_escape(std::string& out, unsigned value) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(value >> shift) & 15];
}

}  // namespace

void append_json_ascii_string(std::string& out, std::string_view text) {
  out += '"';
  bool plain = true;
  // Plain printable ASCII is copied in one go; a single other byte sends the whole text through
  // the slower loop.
  for (unsigned char c : text)
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') plain = false;
  if (plain) {
    out.append(text);
    out += '"';
    return;
  }
  // Invalid bytes must be replaced first: the decoding below trusts each lead byte for the length
  // and reads the following bytes without a bounds check.
  std::string valid = core::utf8_replace_invalid(text);
  for (std::size_t i = 0; i < valid.size();) {
    auto c = static_cast<unsigned char>(valid[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7F)
            append_u_escape(out, c);
          else
            out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // The lead byte's high bits give the length and the rest the first bits of the character: E2
    // 82 AC is three bytes long and decodes to 0x20AC.
    std::size_t len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_u_escape(out, 0xD800 + static_cast<unsigned>(cp >> 10));
      append_u_escape(out, 0xDC00 + static_cast<unsigned>(cp & 0x3FF));
    } else {
      append_u_escape(out, static_cast<unsigned>(cp));
    }
  }
  out += '"';
}

std::string listing_json(const std::vector<ListedFile>& files,
                         const std::unordered_map<std::string, std::size_t>& comment_counts) {
  std::string out;
  out.reserve(files.size() * 128 + 2);
  out += '[';
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    if (i) out += ',';
    out += "{\"name\":";
    append_json_ascii_string(out, f.name);
    out += ",\"size\":";
    out += std::to_string(f.size);
    out += ",\"size_human\":\"";
    out += human_size(f.size);
    out += "\",\"time\":\"";
    out += f.time;
    out += "\",\"type\":\"";
    out += f.type;
    out += "\",\"comment_count\":";
    auto it = comment_counts.find(f.name);
    out += std::to_string(it == comment_counts.end() ? 0 : it->second);
    out += '}';
  }
  out += ']';
  return out;
}

std::string listing_etag(std::string_view json) { return "\"" + core::sha256_hex(json, 12) + "\""; }

bool etag_matches(std::string_view if_none_match, std::string_view etag) {
  std::size_t pos = 0;
  // Takes one comma-separated tag per round. The last one sets `comma` to the end, so `pos` passes
  // the size and the loop stops; an empty header gives one empty candidate and no match.
  while (pos <= if_none_match.size()) {
    std::size_t comma = if_none_match.find(',', pos);
    if (comma == std::string_view::npos) comma = if_none_match.size();
    std::string_view candidate = core::trim(if_none_match.substr(pos, comma - pos));
    if (candidate == "*") return true;
    if (candidate.starts_with("W/")) candidate.remove_prefix(2);
    // The quotes belong to both sides of the comparison, so `etag` must be passed as listing_etag
    // returns it.
    if (!candidate.empty() && candidate == etag) return true;
    pos = comma + 1;
  }
  return false;
}

}  // namespace tarnwell::store

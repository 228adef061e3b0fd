/*
 * Works on names as UTF-8 bytes without changing the input. The stem rule cuts at the last full
 * stop, while the sanitiser trims white space, then copies character by character, replacing
 * reserved ones. Its fallback is used both before and after that copy.
 */
#include "tools/tool_names.h"

#include "core/text.h"

namespace tarnwell::tools {

std::string file_stem(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name);
  // "..a.txt" has a letter before its last full stop and gives "..a"; "..." is returned whole.
  if (name.find_first_not_of('.') > dot) return std::string(name);  // only full stops before it
  return std::string(name.substr(0, dot));
}

namespace {
// Unicode white space as a text trim sees it: ASCII blanks plus the UTF-8
// forms of NBSP, the spaces U+2000..U+200A, U+2028/9, U+202F, U+205F, U+3000, U+1680, U+0085.
std::size_t leading_space(std::string_view s) {
  // Returns the byte length of the white space character at the start, or 0, which ends the trim
  // loops.
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
  if (s.size() >= 2 && c == 0xC2 && (static_cast<unsigned char>(s[1]) == 0xA0 || static_cast<unsigned char>(s[1]) == 0x85))
    return 2;
  if (s.size() >= 3) {
    unsigned char c1 = static_cast<unsigned char>(s[1]), c2 = static_cast<unsigned char>(s[2]);
    if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;
  }
  return 0;
}

std::size_t trailing_space(std::string_view s) {
  // A tail counts only when one white space character fills it. The one-byte try cannot hit the
  // end of a longer character, whose bytes are all 0x80 or above.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    std::string_view tail = s.substr(s.size() - n);
    if (leading_space(tail) == n) return n;
  }
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (std::size_t n = leading_space(s)) s.remove_prefix(n);
  while (std::size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}
}  // namespace

std::string sanitize_download_name(std::string_view name, std::string_view fallback) {
  std::string_view trimmed = trim_unicode(name);
  if (trimmed.empty()) return std::string(fallback);
  std::string out;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < trimmed.size() && characters < 180;) {
    unsigned char c = static_cast<unsigned char>(trimmed[i]);
    // The lead byte gives the length: 0xE2 >> 4 is 14, so three bytes. A stray byte counts as one
    // character.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off at the end is copied byte by byte instead of reading past it.
    if (i + len > trimmed.size()) len = 1;
    std::string_view ch = trimmed.substr(i, len);
    if (len == 1 && std::string_view("\\/:*?\"<>|").find(ch[0]) != std::string_view::npos)
      out += '_';
    else
      out += ch;
    i += len;
    ++characters;
  }
  if (out.empty() || out == "." || out == "..") return std::string(fallback);
  return out;
}

}  // namespace tarnwell::tools

/*
 * Counts, trims, cuts and repairs UTF-8 text, and unifies line ends. Trimming, counting and
 * cutting by characters step through next_code_point, which accepts malformed input and always
 * advances. utf8_replace_invalid has a stricter decoder of its own, as it must tell well-formed
 * sequences from others.
 */
#include "core/text_codec.h"

namespace tarnwell::core {

namespace {

// Decodes one code point at `i` (advancing it); invalid bytes count as one character.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  // The lead byte's top bits give the length: 110 is 6, 1110 is 14, 11110 is 30. Any other byte
  // stands alone.
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence running past the end is taken one byte at a time, so no read leaves the text.
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  // Each following byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC. These bytes are
  // masked, not checked.
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_space(char32_t c) {
  // White space as text trimming understands it, Unicode spaces included.
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_text(std::string_view s) {
  std::size_t begin = 0, end = 0, i = 0;
  bool seen = false;
  while (i < s.size()) {
    std::size_t at = i;
    char32_t c = next_code_point(s, i);
    if (is_space(c)) continue;
    if (!seen) begin = at;
    seen = true;
    // Moves past every non-space character, so inner spaces stay and trailing ones fall outside.
    end = i;
  }
  return seen ? s.substr(begin, end - begin) : std::string_view{};
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0, i = 0;
  while (i < text.size()) {
    next_code_point(text, i);
    ++n;
  }
  return n;
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  // A count beyond the text's length yields the whole text.
  for (std::size_t n = 0; n < count && i < text.size(); ++n) next_code_point(text, i);
  return std::string(text.substr(0, i));
}

std::string utf8_prefix_bytes(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // text[end] is the first byte left out. While it is a continuation byte the cut would split a
  // character, so it moves back: C3 A9 with limit 1 gives empty text.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string utf8_replace_invalid(std::string_view s) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 could only begin overlong forms, so they fall to the last branch, as do stray
    // continuation bytes and leads above F4.
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      // The narrowed second byte rules out overlong forms after E0 and surrogates after ED.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      // Likewise F0 excludes overlong forms, and F4 excludes code points above U+10FFFF.
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    // Take continuation bytes while they fit; a sequence cut short is one
    // replacement, and the byte that broke it starts afresh.
    std::size_t k = 1;
    for (; k <= need && i + k < n; ++k) {
      unsigned char b = byte(i + k);
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) break;
    }
    // Holds only when every expected byte arrived. For E2 82 41 the loop stops at k = 2, so one
    // replacement is written and the 41 is read next as "A".
    if (k == need + 1) {
      out.append(s.substr(i, k));
    } else {
      out += REPLACEMENT;
    }
    i += k;
  }
  return out;
}

std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // CR LF counts as one line end and a lone CR as one too, so "a\r\nb\rc" becomes "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace tarnwell::core

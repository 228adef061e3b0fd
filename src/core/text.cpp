/*
 * Trims, compares, converts and escapes text byte by byte, independent of the locale. Case is
 * folded for ASCII letters only, so the bytes of UTF-8 characters beyond ASCII must match exactly.
 */
#include "core/text.h"

#include <cstdio>

namespace tarnwell::core {

std::string_view trim(std::string_view text) {
  constexpr std::string_view SPACE = " \t\r\n\f\v";
  auto first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(SPACE);
  // The result is a view into the caller's text and lives only as long as that does. For "  ab "
  // first is 2 and last is 3, which gives length 2.
  return text.substr(first, last - first + 1);
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An empty part is found in any text.
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool starts_with_icase(std::string_view text, std::string_view prefix) {
  // The length test comes first, so a short text fails at once; an empty prefix matches
  // everything.
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // The top two bits go into the lead byte and the low six into the next: 0xE9 becomes 0xC3
      // 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string escape_control(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      // Room for the backslash, the x, two digits and the closing NUL.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, the C1 controls, which some terminals obey too.
      char buf[7];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      out += buf;
      // Passes the second byte, which has already been written as part of the escape.
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace tarnwell::core

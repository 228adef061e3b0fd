/*
 * Checks an address by shape and cuts UTF-8 text between characters, scanning bytes without
 * allocating until a prefix is returned.
 */
#include "desktop/admin_input.h"

namespace tarnwell::desktop {

bool is_dotted_quad(std::string_view text) {
  int groups = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      ++i;
      ++digits;
    }
    // Rejects empty text, "1..2.3" and a trailing dot as well as "1234".
    if (digits < 1 || digits > 3) return false;
    ++groups;
    if (i == text.size()) return groups == 4;
    if (text[i] != '.' || groups == 4) return false;
    ++i;
  }
}

namespace {
// Bytes of the form 10xxxxxx continue a character; the others start one.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if (!is_continuation(c)) ++n;
  return n;
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    // Cutting at the next start byte keeps the last character whole.
    if (seen == count) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

}  // namespace tarnwell::desktop

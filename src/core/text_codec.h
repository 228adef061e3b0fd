#pragma once
// Text as the in-browser editor sees it.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwell::core {

// Valid UTF-8 with each invalid sequence (its longest valid-looking start, or
// one byte) replaced by U+FFFD.
std::string utf8_replace_invalid(std::string_view bytes);

// Every CR LF pair and every lone CR become LF.
std::string normalize_newlines(std::string_view text);

// Surrounding white space removed, Unicode spaces included.
std::string_view trim_text(std::string_view text);

// Length of UTF-8 text in characters (code points); `utf8_prefix` keeps the first `count`.
std::size_t utf8_length(std::string_view text);
std::string utf8_prefix(std::string_view text, std::size_t count);
// At most `limit` bytes of `text`, never ending inside a UTF-8 sequence.
std::string utf8_prefix_bytes(std::string_view text, std::size_t limit);

}  // namespace tarnwell::core

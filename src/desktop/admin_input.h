#pragma once
// Checks and cuts for what the desktop user types into the admin card.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwell::desktop {

inline constexpr std::size_t ALIAS_MAX_CHARS = 13;
inline constexpr std::size_t USER_AGENT_SHOWN_CHARS = 40;

// Four groups of one to three ASCII digits joined by dots, nothing else.
// There is deliberately no range test: 999.1.1.1 passes.
bool is_dotted_quad(std::string_view text);

// Number of characters (code points) of UTF-8 text, and its first `count`
// characters.
std::size_t utf8_length(std::string_view text);
std::string utf8_prefix(std::string_view text, std::size_t count);

}  // namespace tarnwell::desktop

#pragma once
// Small text helpers shared by every subsystem.
#include <string>
#include <string_view>

namespace tarnwell::core {

// Removes surrounding white space (space, tab, CR, LF, FF, VT).
std::string_view trim(std::string_view text);

std::string to_lower(std::string_view text);
bool iequals(std::string_view a, std::string_view b);
bool contains(std::string_view text, std::string_view part);
bool starts_with_icase(std::string_view text, std::string_view prefix);

// Text taken as ISO-8859-1 (one character a byte), written as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// The text of a log line taken from outside (names, labels, addresses, user
// agents) made safe to print: CR, LF and tab become \r, \n and \t, other
// control characters \xNN (ESC is \x1b), the C1 controls \u0080 to \u009f,
// so a line prints as one line and cannot drive a terminal.
std::string escape_control(std::string_view text);

}  // namespace tarnwell::core

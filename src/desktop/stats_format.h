#pragma once
// Size and speed texts of the window's statistics, in steps of 1024.
#include <string>

namespace tarnwell::desktop {

// "0 B" for 0; otherwise 2 decimals below 10, 1 below 100, else the integer
// part, with B, KB, MB, GB or TB; beyond TB 1 decimal and PB.
std::string format_size(double bytes);

// "0 B/s" for 0 or less; otherwise as format_size over B/s to GB/s, beyond
// that 1 decimal and TB/s.
std::string format_speed(double bytes_per_second);

}  // namespace tarnwell::desktop

#pragma once
// Byte counts for people: steps of 1024 from B up to PB.
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwell::store {

// Two decimals, as in upload replies and limits: "0.00 B", "1.50 KB", "20.00 MB".
std::string format_size(std::uint64_t bytes);

// One decimal, as in the listing and statistics: "500.0 B", "1.5 KB".
std::string human_size(std::uint64_t bytes);

// The count divided by 1024 while it is 1024 or more and a larger unit is
// left, written with `decimals` decimals and the unit; `largest` names the
// last unit used ("TB" or "PB").
std::string scaled_size(std::uint64_t bytes, int decimals, std::string_view largest);

}  // namespace tarnwell::store

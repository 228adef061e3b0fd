#pragma once
// Byte counts for people: steps of 1024 from B up to PB.
#include <cstdint>
#include <string>

namespace tarnwell::store {

// Two decimals, as in upload replies and limits: "0.00 B", "1.50 KB", "20.00 MB".
std::string format_size(std::uint64_t bytes);

// One decimal, as in the listing and statistics: "500.0 B", "1.5 KB".
std::string human_size(std::uint64_t bytes);

}  // namespace tarnwell::store

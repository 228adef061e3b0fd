/*
 * Scales a byte count by 1024 and prints it with its unit; the two short functions differ only in
 * their number of decimals.
 */
#include "store/size_format.h"

#include <cstdio>
#include <iterator>

namespace tarnwell::store {

std::string scaled_size(std::uint64_t bytes, int decimals, std::string_view largest) {
  static constexpr std::string_view UNITS[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // 1536 passes once and leaves 1.5, "1.50 KB" with two decimals. A `largest` that matches no unit
  // lets the count run up to PB.
  while (value >= 1024.0 && UNITS[unit] != largest && unit + 1 < std::size(UNITS)) {
    value /= 1024.0;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.*f %.*s", decimals, value, static_cast<int>(UNITS[unit].size()), UNITS[unit].data());
  return text;
}

std::string format_size(std::uint64_t bytes) { return scaled_size(bytes, 2, "PB"); }
std::string human_size(std::uint64_t bytes) { return scaled_size(bytes, 1, "PB"); }

}  // namespace tarnwell::store

/*
 * Turns byte counts and rates into short texts by dividing by 1024 until the value fits a unit,
 * then choosing the decimals by magnitude.
 */
#include "desktop/stats_format.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>

namespace tarnwell::desktop {

namespace {

std::string number_text(double value) {
  char buf[64];
  const double mag = std::fabs(value);
  if (mag < 10) std::snprintf(buf, sizeof buf, "%.2f", value);
  else if (mag < 100) std::snprintf(buf, sizeof buf, "%.1f", value);
  else std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));  // cut toward zero
  return buf;
}

std::string scaled(double value, std::initializer_list<const char*> units, const char* beyond) {
  for (const char* unit : units) {
    // 1536 is too large for the first unit, becomes 1.5 and gives "1.50 KB".
    if (std::fabs(value) < 1024) return number_text(value) + " " + unit;
    value /= 1024;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", value, beyond);
  return buf;
}

}  // namespace

std::string format_size(double bytes) {
  if (bytes == 0) return "0 B";
  return scaled(bytes, {"B", "KB", "MB", "GB", "TB"}, "PB");
}

std::string format_speed(double bytes_per_second) {
  // Written as a negation so that NaN, which fails every comparison, also ends here.
  if (!(bytes_per_second > 0)) return "0 B/s";
  return scaled(bytes_per_second, {"B/s", "KB/s", "MB/s", "GB/s"}, "TB/s");
}

}  // namespace tarnwell::desktop

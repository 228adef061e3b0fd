#include "store/size_format.h"

#include <cstdio>

namespace tarnwell::store {

namespace {

std::string scaled(std::uint64_t bytes, int decimals) {
  static constexpr const char* UNITS[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  const char* unit = "PB";
  for (const char* u : UNITS) {
    if (value < 1024.0) {
      unit = u;
      break;
    }
    value /= 1024.0;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
  return text;
}

}  // namespace

std::string format_size(std::uint64_t bytes) { return scaled(bytes, 2); }
std::string human_size(std::uint64_t bytes) { return scaled(bytes, 1); }

}  // namespace tarnwell::store

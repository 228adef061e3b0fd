// The reading of a picture size out of FFmpeg's description of a file, and
// the fitting of a blur rectangle to that size.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/ffmpeg.h"
#include "tools/video_tools.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto found = tarnwell::tools::parse_video_size(text);
  if (found) {
    auto [w, h] = *found;
    if (w < 1 || h < 1 || w > 99999 || h > 99999) __builtin_trap();
    long long n = static_cast<long long>(size) * 7919;
    auto box = tarnwell::tools::fit_blur_box(n % 300 - 50, n % 170 - 20, n % 500, n % 400, n % 90 - 20, w, h);
    if (box.x < 0 || box.y < 0 || box.x + box.w > w || box.y + box.h > h || box.radius < 0) __builtin_trap();
  }
  return 0;
}

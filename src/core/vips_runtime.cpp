#include "core/vips_runtime.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include <vips/vips.h>

namespace tarnwell::core {

void ensure_vips() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    started = VIPS_INIT("tarnwell") == 0;
    if (!started) return;
    vips_cache_set_max(0);  // nothing is kept between requests
    vips_concurrency_set(2);
    vips_leak_set(FALSE);
  });
  if (!started) throw std::runtime_error("libvips could not start");
}

bool is_accepted_image_file(const std::filesystem::path& file) {
  ensure_vips();
  const char* found = vips_foreign_find_load(file.c_str());
  vips_error_clear();
  if (!found) return false;
  const std::string_view loader = found;
  for (std::string_view ok :
       {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadWebp", "VipsForeignLoadNsgif",
        "VipsForeignLoadGif", "VipsForeignLoadTiff", "VipsForeignLoadHeif"})
    if (loader.starts_with(ok)) return true;
  if (loader.starts_with("VipsForeignLoadMagick")) {
    unsigned char magic[4] = {};
    std::FILE* f = std::fopen(file.c_str(), "rb");
    std::size_t n = f ? std::fread(magic, 1, 4, f) : 0;
    if (f) std::fclose(f);
    if (n >= 2 && magic[0] == 'B' && magic[1] == 'M') return true;
    if (n == 4 && magic[0] == 0 && magic[1] == 0 && magic[2] == 1 && magic[3] == 0) return true;
  }
  return false;
}

}  // namespace tarnwell::core

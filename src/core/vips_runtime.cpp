#include "core/vips_runtime.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace tarnwell::core {

namespace {

// The loaders of the formats we take (a class and every loader below it).
// ImageMagick reads BMP and ICO; is_accepted_image_file lets it have only
// those two.
constexpr const char* ACCEPTED_LOADERS[] = {
    "VipsForeignLoadJpeg", "VipsForeignLoadPng",  "VipsForeignLoadWebp", "VipsForeignLoadNsgif",
    "VipsForeignLoadGif",  "VipsForeignLoadTiff", "VipsForeignLoadHeif",
};
constexpr const char* MAGICK_LOADER = "VipsForeignLoadMagick";

// Every other loader refuses to run, so neither a file's content nor a loader
// chosen by name can reach a decoder we do not mean to offer.
void block_other_loaders() {
  vips_block_untrusted_set(TRUE);
  vips_operation_block_set("VipsForeignLoad", TRUE);
  for (const char* loader : ACCEPTED_LOADERS) vips_operation_block_set(loader, FALSE);
  vips_operation_block_set(MAGICK_LOADER, FALSE);
}

}  // namespace

void ensure_vips() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    started = VIPS_INIT("tarnwell") == 0;
    if (!started) return;
    vips_cache_set_max(0);  // nothing is kept between requests
    vips_concurrency_set(2);
    vips_leak_set(FALSE);
    block_other_loaders();
  });
  if (!started) throw std::runtime_error("libvips could not start");
}

bool is_accepted_image_file(const std::filesystem::path& file) {
  ensure_vips();
  const char* found = vips_foreign_find_load(file.c_str());
  vips_error_clear();
  if (!found) return false;
  const std::string_view loader = found;
  for (std::string_view ok : ACCEPTED_LOADERS)
    if (loader.starts_with(ok)) return true;
  if (loader.starts_with(MAGICK_LOADER)) {
    unsigned char magic[4] = {};
    std::FILE* f = std::fopen(file.c_str(), "rb");
    std::size_t n = f ? std::fread(magic, 1, 4, f) : 0;
    if (f) std::fclose(f);
    if (n >= 2 && magic[0] == 'B' && magic[1] == 'M') return true;
    if (n == 4 && magic[0] == 0 && magic[1] == 0 && magic[2] == 1 && magic[3] == 0) return true;
  }
  return false;
}

std::uint64_t decoded_bytes(const VipsImage* image) {
  return static_cast<std::uint64_t>(image->Xsize) * static_cast<std::uint64_t>(image->Ysize) *
         static_cast<std::uint64_t>(image->Bands) * static_cast<std::uint64_t>(vips_format_sizeof(image->BandFmt));
}

}  // namespace tarnwell::core

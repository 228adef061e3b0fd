#include "tools/image_io.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "tools/tool_reply.h"

namespace tarnwell::tools {

namespace {

// Loaders for the formats the tools take; libvips would otherwise pick from
// every format it knows (PDF, SVG, matrix files, ImageMagick's whole range).
bool allowed_loader(std::string_view loader, const std::filesystem::path& file) {
  for (std::string_view ok : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadWebp",
                              "VipsForeignLoadNsgif", "VipsForeignLoadGif", "VipsForeignLoadTiff",
                              "VipsForeignLoadHeif"})
    if (loader.starts_with(ok)) return true;
  // BMP and ICO come through ImageMagick, for those two formats only.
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

}  // namespace

void ensure_image_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("tarnwell")) throw ToolError(500, "Cannot start the image library");
    vips_cache_set_max(0);  // nothing is kept between requests
    vips_leak_set(FALSE);
  });
}

vips::VImage open_upload_image(const std::filesystem::path& file, int undecodable_status) {
  ensure_image_library();
  const char* loader = vips_foreign_find_load(file.c_str());
  vips_error_clear();
  if (!loader || !allowed_loader(loader, file)) throw ToolError(undecodable_status, "Unsupported or unrecognised image data");
  vips::VImage image;
  try {
    image = vips::VImage::new_from_file(file.c_str(), vips::VImage::option()
                                                         ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                         ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
  } catch (const vips::VError& e) {
    throw ToolError(undecodable_status, std::string("Cannot decode the image: ") + e.what());
  }
  std::uint64_t w = static_cast<std::uint64_t>(image.width()), h = static_cast<std::uint64_t>(image.height());
  if (w * h > MAX_IMAGE_PIXELS)
    throw bad_input("Image is too large: " + std::to_string(w) + " x " + std::to_string(h) +
                    " pixels (more than 100 megapixels)");
  return image;
}

vips::VImage to_srgb8(const vips::VImage& image) {
  vips::VImage out = image;
  if (out.interpretation() != VIPS_INTERPRETATION_sRGB || out.format() != VIPS_FORMAT_UCHAR)
    out = out.colourspace(VIPS_INTERPRETATION_sRGB);
  if (out.format() != VIPS_FORMAT_UCHAR) out = out.cast(VIPS_FORMAT_UCHAR);
  return out;
}

void save_rgb_as_jpeg(const unsigned char* pixels, int width, int height, int quality,
                      const std::filesystem::path& file) {
  ensure_image_library();
  vips::VImage image = vips::VImage::new_from_memory(const_cast<unsigned char*>(pixels),
                                                     static_cast<std::size_t>(width) * height * 3, width, height, 3,
                                                     VIPS_FORMAT_UCHAR);
  image.jpegsave(file.c_str(), vips::VImage::option()->set("Q", quality)->set("strip", true));
}

}  // namespace tarnwell::tools

#if defined(__SANITIZE_ADDRESS__)
#define TOOLS_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOOLS_LEAK_CHECKED 1
#endif
#endif
#ifdef TOOLS_LEAK_CHECKED
// fontconfig, which draws the watermark text, keeps its font cache for the
// life of the process; the leak checker is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

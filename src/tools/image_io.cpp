/*
 * Opens uploaded images with libvips behind size checks, brings them to 8-bit sRGB and writes RGB
 * pixels as JPEG. open_upload_image tests the format, then the header's pixel count, then the
 * decoded bytes, and returns a lazy image. Damage in the pixel data therefore shows up later, as a
 * VError where the caller reads the pixels, and not as the ToolError raised here.
 */
#include "tools/image_io.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "core/vips_runtime.h"
#include "tools/tool_reply.h"

namespace tarnwell::tools {


void ensure_image_library() {
  try {
    core::ensure_vips();
  } catch (const std::exception&) {
    throw ToolError(500, "Cannot start the image library");
  }
}

vips::VImage open_upload_image(const std::filesystem::path& file, int undecodable_status) {
  ensure_image_library();
  if (!core::is_accepted_image_file(file))
    throw ToolError(undecodable_status, "Unsupported or unrecognised image data");
  vips::VImage image;
  try {
    image = vips::VImage::new_from_file(file.c_str(), vips::VImage::option()
                                                         ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                         ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
  } catch (const vips::VError& e) {
    throw ToolError(undecodable_status, std::string("Cannot decode the image: ") + e.what());
  }
  // Widened before multiplying: 65535 x 65535 would overflow an int. Exactly 10000 x 10000 still
  // passes.
  std::uint64_t w = static_cast<std::uint64_t>(image.width()), h = static_cast<std::uint64_t>(image.height());
  if (w * h > MAX_IMAGE_PIXELS)
    throw bad_input("Image is too large: " + std::to_string(w) + " x " + std::to_string(h) +
                    " pixels (more than 100 megapixels)");
  // The pixel count alone does not bound the memory: 10000 x 10000 with four 16-bit bands passes
  // the test above but takes 800 MB.
  if (const std::uint64_t bytes = core::decoded_bytes(image.get_image()); bytes > MAX_IMAGE_DECODED_BYTES)
    throw bad_input("Image is too large: " + std::to_string(w) + " x " + std::to_string(h) + " pixels of " +
                    std::to_string(image.bands()) + " bands, " + std::to_string(bytes / 1'000'000) +
                    " MB decoded (more than " + std::to_string(MAX_IMAGE_DECODED_BYTES / 1'000'000) + " MB)");
  return image;
}

vips::VImage to_srgb8(const vips::VImage& image) {
  vips::VImage out = image;
  if (out.interpretation() != VIPS_INTERPRETATION_sRGB || out.format() != VIPS_FORMAT_UCHAR)
    out = out.colourspace(VIPS_INTERPRETATION_sRGB);
  // The cast clips to 0..255 and does not rescale, so it comes after the colour conversion and
  // only for samples that are still not 8-bit.
  if (out.format() != VIPS_FORMAT_UCHAR) out = out.cast(VIPS_FORMAT_UCHAR);
  return out;
}

void save_rgb_as_jpeg(const unsigned char* pixels, int width, int height, int quality,
                      const std::filesystem::path& file) {
  ensure_image_library();
  // The image borrows the pixels without copying them. jpegsave runs to the end before it returns,
  // so the buffer must last for this call only. A failed write leaves as a VError.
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

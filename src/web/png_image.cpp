/*
 * Checks a grayscale raster and encodes it with libpng's simplified API, calling the writer twice:
 * once for the size, once for the bytes.
 */
#include "web/png_image.h"

#include <png.h>

#include <stdexcept>

namespace tarnwell::web {

std::string encode_gray_png(const core::GrayRaster& raster) {
  // The width is widened before multiplying so that large rasters do not overflow int. A 3 by 2
  // raster must hold exactly 6 pixels, since libpng reads that many without a check of its own.
  if (raster.width <= 0 || raster.height <= 0 ||
      raster.pixels.size() != static_cast<std::size_t>(raster.width) * raster.height)
    throw std::runtime_error("empty or malformed raster");

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(raster.width);
  image.height = static_cast<png_uint_32>(raster.height);
  image.format = PNG_FORMAT_GRAY;

  // Copies the message out before releasing the image, and falls back to a fixed text when libpng
  // left none.
  auto fail = [&]() -> std::runtime_error {
    std::string message = image.message[0] ? image.message : "PNG encoding failed";
    png_image_free(&image);
    return std::runtime_error(message);
  };
  // First pass measures, second writes.
  png_alloc_size_t size = 0;
  // The null buffer asks for the size alone. The row stride equals the width, as rows follow each
  // other without padding.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, raster.pixels.data(), raster.width, nullptr))
    throw fail();
  std::string png(size, '\0');
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, raster.pixels.data(), raster.width, nullptr))
    throw fail();
  // The second call sets size to the bytes written, so the string is cut to that length.
  png.resize(size);
  return png;
}

}  // namespace tarnwell::web

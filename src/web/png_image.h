#pragma once
// PNG encoding of a grayscale raster through libpng.
#include <string>

#include "core/qr_code.h"

namespace tarnwell::web {

// The PNG file of `raster` as bytes: 8-bit grayscale, pixels as given. Throws
// std::runtime_error with libpng's message when encoding fails.
std::string encode_gray_png(const core::GrayRaster& raster);

}  // namespace tarnwell::web

#pragma once
// Colour-key background removal: the mean of the four corner pixels is the
// background colour, and every pixel within the tolerance of it becomes fully
// transparent, wherever it is.
#include <array>
#include <filesystem>

#include <vips/vips8>

#include "tools/tool_settings.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::tools {

inline constexpr int DEFAULT_TOLERANCE = 42;

// The pixels of an 8-bit sRGB image (alpha optional) with the keyed pixels'
// alpha set to 0, as RGBA; an image under 2 pixels in either direction comes
// back unchanged (with an opaque alpha added when it had none). The corners'
// mean is given, so the image is read once, top to bottom.
vips::VImage remove_background_from_image(const vips::VImage& image, const std::array<double, 3>& background,
                                          int tolerance);

// The mean red, green and blue of the four corners of the image in `file`.
std::array<double, 3> corner_mean(const std::filesystem::path& file);

// POST /api/tools/remove-background
void handle_remove_background_api(http::FileServerHandler& handler, const ToolContext& tools);

}  // namespace tarnwell::tools

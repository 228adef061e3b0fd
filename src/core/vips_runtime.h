#pragma once
#include <filesystem>

// libvips is started once per process, on first use, with its operation cache
// off (nothing is held between requests) and a small worker count.

namespace tarnwell::core {

// Safe from any thread; throws std::runtime_error when libvips cannot start.
void ensure_vips();

// True when libvips would read the file with one of the loaders of the
// formats we take (JPEG, PNG, WEBP, GIF, TIFF, HEIF; BMP and ICO through
// ImageMagick, for those two only). libvips would otherwise pick from every
// format it knows (PDF, SVG, matrix files, ImageMagick's whole range).
bool is_accepted_image_file(const std::filesystem::path& file);

}  // namespace tarnwell::core

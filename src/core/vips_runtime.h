#pragma once
#include <cstdint>
#include <filesystem>

#include <vips/vips.h>

// libvips is started once per process, on first use, with its operation cache
// off (nothing is held between requests), a small worker count, and every
// loader blocked but those of the formats we take, so no file reaches another
// decoder whatever its content.

namespace tarnwell::core {

// Safe from any thread; throws std::runtime_error when libvips cannot start.
void ensure_vips();

// True when libvips would read the file with one of the loaders of the
// formats we take (JPEG, PNG, WEBP, GIF, TIFF, HEIF; BMP and ICO through
// ImageMagick, for those two only). libvips would otherwise pick from every
// format it knows (PDF, SVG, matrix files, ImageMagick's whole range).
bool is_accepted_image_file(const std::filesystem::path& file);

// The bytes one decoded copy of `image` takes (width x height x bands x bytes
// a sample), known from its header alone, before any pixel is decoded.
std::uint64_t decoded_bytes(const VipsImage* image);

}  // namespace tarnwell::core

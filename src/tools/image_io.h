#pragma once
// Images from uploads, decoded by libvips with guards: only the common raster
// formats, at most MAX_IMAGE_PIXELS and MAX_IMAGE_DECODED_BYTES, the first frame, truncated data refused.
// Images are read top to bottom as they stream through, never whole.
#include <cstdint>
#include <filesystem>
#include <string>

#include <vips/vips8>

namespace tarnwell::tools {

inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 100'000'000;
// The decoded bytes of the largest image taken: MAX_IMAGE_PIXELS in 8-bit RGBA.
inline constexpr std::uint64_t MAX_IMAGE_DECODED_BYTES = MAX_IMAGE_PIXELS * 4;

// Starts libvips once per process.
void ensure_image_library();

// Opens an uploaded image for one top-to-bottom pass. Data that is not an
// image of a supported format fails with `undecodable_status`; an image over
// MAX_IMAGE_PIXELS is bad input ("Image is too large: {w} x {h} pixels (more
// than 100 megapixels)"), and so is one whose bands and samples would take more
// than MAX_IMAGE_DECODED_BYTES decoded ("Image is too large: {w} x {h} pixels
// of {bands} bands, {n} MB decoded (more than 400 MB)"); both are known from
// the header, before any pixel is decoded.
vips::VImage open_upload_image(const std::filesystem::path& file, int undecodable_status = 400);

// 8-bit sRGB, with an alpha band when the image has one.
vips::VImage to_srgb8(const vips::VImage& image);

// An image stored as one RGB pixel grid (3 bytes a pixel, rows top to bottom)
// written as JPEG.
void save_rgb_as_jpeg(const unsigned char* pixels, int width, int height, int quality,
                      const std::filesystem::path& file);

}  // namespace tarnwell::tools

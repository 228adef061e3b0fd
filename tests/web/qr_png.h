#pragma once
// Reading QR images back in tests: the PNG decoded by libpng, and the code
// read by zbarimg.
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_env.h"

namespace tarnwell::web::testing {

struct DecodedPng {
  bool ok = false;
  std::string error;
  int width = 0;
  int height = 0;
  bool stored_gray = false;          // the file itself is grayscale without alpha
  std::vector<std::uint8_t> pixels;  // 8-bit gray, row by row
  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

inline DecodedPng decode_png(const std::string& bytes) {
  DecodedPng out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    out.error = image.message;
    return out;
  }
  out.stored_gray = image.format == PNG_FORMAT_GRAY;
  image.format = PNG_FORMAT_GRAY;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    out.error = image.message;
    png_image_free(&image);
    return out;
  }
  out.ok = true;
  return out;
}

// The text zbarimg reads from the PNG, or nullopt when it finds no code.
inline std::optional<std::string> read_qr(const std::string& png) {
  tarnwell::testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "code.png";
  std::ofstream(file, std::ios::binary) << png;
  tarnwell::testing::ChildProcess zbar({ZBARIMG_PROGRAM, "--raw", "-q", "--nodbus", file.string()}, {});
  std::string text;
  bool any = false;
  while (auto line = zbar.read_line(std::chrono::seconds(20))) {
    if (any) text += '\n';
    text += *line;
    any = true;
  }
  if (zbar.wait() != 0 || !any) return std::nullopt;
  return text;
}

}  // namespace tarnwell::web::testing

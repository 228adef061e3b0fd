#pragma once
// QR codes through libqrencode: the module matrix of a text, and a plain
// grayscale raster of it (no image library needed).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell::core {

// The window draws QR codes with 6 pixels a module and 2 modules of quiet zone
// around them.
inline constexpr int QR_MODULE_PIXELS = 6;
inline constexpr int QR_QUIET_ZONE = 2;

struct QrMatrix {
  int size = 0;            // modules per side
  std::vector<bool> dark;  // size * size, row by row

  bool at(int x, int y) const { return dark[static_cast<size_t>(y) * size + x]; }
};

enum class QrErrorCorrection { L, M, Q, H };

// The bytes of `text` in 8-bit mode, version 1 growing as needed. Throws
// std::runtime_error when the text cannot be encoded (empty, too long, out of
// memory).
QrMatrix make_qr_matrix(const std::string& text, QrErrorCorrection level = QrErrorCorrection::L);

// Whether the QR code component works at all (a short text can be encoded).
bool qr_available();

struct GrayRaster {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // 0 black, 255 white, row by row
};

// Black modules on white, `module_pixels` a module, `quiet_zone` white modules
// around the code.
GrayRaster render_qr_raster(const QrMatrix& matrix, int module_pixels = QR_MODULE_PIXELS,
                            int quiet_zone = QR_QUIET_ZONE);

}  // namespace tarnwell::core

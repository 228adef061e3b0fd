/*
 * Encodes text as a QR module matrix with libqrencode and paints such a matrix into an 8-bit gray
 * raster. make_qr_matrix copies the library's result into its own type, so render_qr_raster works
 * without the library. qr_available runs a real encoding to test the first step.
 */
#include "core/qr_code.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <qrencode.h>

namespace tarnwell::core {

namespace {
QRecLevel to_qrencode(QrErrorCorrection level) {
  switch (level) {
    case QrErrorCorrection::L:
      return QR_ECLEVEL_L;
    case QrErrorCorrection::M:
      return QR_ECLEVEL_M;
    case QrErrorCorrection::Q:
      return QR_ECLEVEL_Q;
    case QrErrorCorrection::H:
      return QR_ECLEVEL_H;
  }
  return QR_ECLEVEL_L;
}
}  // namespace

QrMatrix make_qr_matrix(const std::string& text, QrErrorCorrection level) {
  if (text.empty()) throw std::runtime_error("no data to encode");
  // Cleared so that an older error is not taken for this call's. The length below is capped at
  // INT_MAX, still far beyond any QR code, so huge text is refused instead of wrapping to a small
  // or negative length.
  errno = 0;
  // encodeData takes the length, so every byte (a NUL too) is encoded.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(std::min<size_t>(text.size(), INT_MAX)),
                        reinterpret_cast<const unsigned char*>(text.data()), 0, to_qrencode(level)),
      &QRcode_free);
  if (!code) {
    const int err = errno;
    if (err == ERANGE) throw std::runtime_error("data too long for a QR code");
    throw std::runtime_error(err ? std::strerror(err) : "QR encoding failed");
  }
  QrMatrix m;
  m.size = code->width;
  m.dark.resize(static_cast<size_t>(m.size) * m.size);
  // Only the lowest bit of each library byte tells dark from light; the others describe the
  // module's role.
  for (size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = (code->data[i] & 1) != 0;
  return m;
}

bool qr_available() {
  try {
    return make_qr_matrix("http://localhost").size > 0;
  } catch (...) {
    return false;
  }
}

GrayRaster render_qr_raster(const QrMatrix& matrix, int module_pixels, int quiet_zone) {
  if (module_pixels < 1) module_pixels = 1;
  if (quiet_zone < 0) quiet_zone = 0;
  // The quiet zone counts on both sides: 21 modules with 2 around them make 25, or 150 pixels at 6
  // each.
  const int modules = matrix.size + 2 * quiet_zone;
  GrayRaster r;
  r.width = r.height = modules * module_pixels;
  // Starting all white leaves only dark modules to paint.
  r.pixels.assign(static_cast<size_t>(r.width) * r.height, 255);
  for (int y = 0; y < matrix.size; ++y) {
    for (int x = 0; x < matrix.size; ++x) {
      if (!matrix.at(x, y)) continue;
      // With the defaults, module 0 covers pixels 12 to 17.
      const int px0 = (x + quiet_zone) * module_pixels;
      const int py0 = (y + quiet_zone) * module_pixels;
      for (int py = py0; py < py0 + module_pixels; ++py)
        std::memset(&r.pixels[static_cast<size_t>(py) * r.width + px0], 0, module_pixels);
    }
  }
  return r;
}

}  // namespace tarnwell::core

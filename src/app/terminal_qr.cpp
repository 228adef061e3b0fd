#include "app/terminal_qr.h"

#include "core/qr_code.h"

namespace tarnwell::app {

namespace {
constexpr const char* BLACK_ON_WHITE = "\x1b[30;47m";
constexpr const char* RESET = "\x1b[0m";
}  // namespace

std::string render_terminal_qr(const std::string& text) {
  const core::QrMatrix m = core::make_qr_matrix(text);
  const int q = TERMINAL_QR_QUIET_ZONE;
  const int side = m.size + 2 * q;
  // Whether the module at (x, y) of the drawing, quiet zone included, is dark.
  auto dark = [&](int x, int y) {
    if (y >= side) return false;  // the half cell below an odd last row
    return x >= q && y >= q && x < q + m.size && y < q + m.size && m.at(x - q, y - q);
  };
  std::string out;
  for (int y = 0; y < side; y += 2) {
    out += BLACK_ON_WHITE;
    for (int x = 0; x < side; ++x) {
      const bool top = dark(x, y);
      const bool bottom = dark(x, y + 1);
      if (top && bottom) out += "\u2588";        // full block
      else if (top) out += "\u2580";             // upper half
      else if (bottom) out += "\u2584";          // lower half
      else out += ' ';
    }
    out += RESET;
    out += '\n';
  }
  return out;
}

}  // namespace tarnwell::app

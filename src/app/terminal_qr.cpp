#include "app/terminal_qr.h"

#include "core/qr_code.h"

namespace tarnwell::app {

namespace {
constexpr const char* BLACK_ON_WHITE = "\x1b[30;47m";
constexpr const char* RESET = "\x1b[0m";
}  // namespace

std::string render_terminal_qr(const std::string& text, bool colours) {
  const core::QrMatrix m = core::make_qr_matrix(text);
  const int q = TERMINAL_QR_QUIET_ZONE;
  const int side = m.size + 2 * q;
  // Whether the module at (x, y) of the drawing, quiet zone included, is drawn
  // as ink: the dark ones in colour, the light ones on a dark terminal.
  auto inked = [&](int x, int y) {
    if (y >= side) return false;  // the half cell below an odd last row
    const bool dark = x >= q && y >= q && x < q + m.size && y < q + m.size && m.at(x - q, y - q);
    return colours ? dark : !dark;
  };
  std::string out;
  for (int y = 0; y < side; y += 2) {
    if (colours) out += BLACK_ON_WHITE;
    for (int x = 0; x < side; ++x) {
      const bool top = inked(x, y);
      const bool bottom = inked(x, y + 1);
      if (top && bottom) out += "\u2588";        // full block
      else if (top) out += "\u2580";             // upper half
      else if (bottom) out += "\u2584";          // lower half
      else out += ' ';
    }
    if (colours) out += RESET;
    out += '\n';
  }
  return out;
}

}  // namespace tarnwell::app

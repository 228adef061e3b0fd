#pragma once
// A QR code drawn with Unicode block characters, two modules to a character
// cell, for the server's address on a terminal without a window.
#include <string>

namespace tarnwell::app {

// Quiet zone of the terminal drawing, in modules. Wider than in the window:
// the terminal around it is dark, and phones find the code more easily.
inline constexpr int TERMINAL_QR_QUIET_ZONE = 4;

// Lines ending in "\n". With `light_on_dark` (the usual terminal) the light
// modules are the drawn blocks and the dark modules are blanks; otherwise the
// other way round. Throws std::runtime_error when the text cannot be encoded.
std::string render_terminal_qr(const std::string& text, bool light_on_dark = true);

}  // namespace tarnwell::app

#pragma once
// A QR code drawn with Unicode block characters, two modules to a character
// cell, for the server's address on a terminal without a window.
#include <string>

namespace tarnwell::app {

// Quiet zone of the terminal drawing, in modules. Wider than in the window:
// phones find the code more easily.
inline constexpr int TERMINAL_QR_QUIET_ZONE = 4;

// Lines ending in "\n". With `colours` every cell of the drawing, quiet zone
// included, sets its own colours (ANSI black ink on a white background, reset
// at each line end), so the code reads the same on light and on dark
// terminals: a dark module is ink, a light one background. Without them (for
// the journal, which keeps no escape codes) the drawing is for a dark
// terminal: the light modules are the drawn blocks. Throws std::runtime_error
// when the text cannot be encoded.
std::string render_terminal_qr(const std::string& text, bool colours = true);

}  // namespace tarnwell::app

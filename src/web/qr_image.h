#pragma once
// QR codes as PNG images for the pages and for GET /api/qr: error correction
// M, 10 pixels a module, 2 modules of white quiet zone, black on white.
#include <string>

namespace tarnwell::web {

inline constexpr int WEB_QR_MODULE_PIXELS = 10;
inline constexpr int WEB_QR_QUIET_ZONE = 2;

// The PNG bytes of the QR code of `text`. Throws std::runtime_error when the
// text cannot be encoded (empty, too long for any version) or drawn.
std::string generate_qr_png(const std::string& text);

// The same PNG as Base64 text without a data-URL prefix; on failure prints
// "QR generation error: {error}" and returns empty text.
std::string generate_qr_base64(const std::string& text);

}  // namespace tarnwell::web

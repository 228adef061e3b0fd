/*
 * Turns text into a module matrix, then a raster, then PNG bytes, with a Base64 variant on top
 * that reports failure as empty text instead of throwing.
 */
#include "web/qr_image.h"

#include <stdexcept>

#include "core/app_log.h"
#include "core/base64.h"
#include "core/qr_code.h"
#include "web/png_image.h"

namespace tarnwell::web {

std::string generate_qr_png(const std::string& text) {
  const core::QrMatrix matrix = core::make_qr_matrix(text, core::QrErrorCorrection::M);
  return encode_gray_png(core::render_qr_raster(matrix, WEB_QR_MODULE_PIXELS, WEB_QR_QUIET_ZONE));
}

std::string generate_qr_base64(const std::string& text) {
  // Callers have to check for empty text before they build an image from it.
  try {
    return core::base64_encode(generate_qr_png(text));
  } catch (const std::exception& e) {
    core::print_line(std::string("QR generation error: ") + e.what());
    return {};
  }
}

}  // namespace tarnwell::web

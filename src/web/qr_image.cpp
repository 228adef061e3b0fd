#include "web/qr_image.h"

#include <stdexcept>

#include "app/app_log.h"
#include "app/qr_code.h"
#include "util/base64.h"
#include "web/png_image.h"

namespace tarnwell::web {

std::string generate_qr_png(const std::string& text) {
  const app::QrMatrix matrix = app::make_qr_matrix(text, app::QrErrorCorrection::M);
  return encode_gray_png(app::render_qr_raster(matrix, WEB_QR_MODULE_PIXELS, WEB_QR_QUIET_ZONE));
}

std::string generate_qr_base64(const std::string& text) {
  try {
    return util::base64_encode(generate_qr_png(text));
  } catch (const std::exception& e) {
    app::print_line(std::string("QR generation error: ") + e.what());
    return {};
  }
}

}  // namespace tarnwell::web

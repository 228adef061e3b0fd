/*
 * Answers two dashboard requests: one turns the "url" query value into a PNG QR code, the other
 * returns the summary figures of get_stats as JSON.
 */
#include "web/dashboard_endpoints.h"

#include "core/app_log.h"
#include "http/file_server_handler.h"
#include "http/http_status.h"
#include "http/url_codec.h"
#include "web/dashboard_stats.h"
#include "web/qr_image.h"

namespace tarnwell::web {

namespace {
// The first "url" value of the query, decoded; empty when there is none.
std::string url_parameter(std::string_view target) {
  for (auto& [name, value] : http::parse_query(http::target_query(target)))
    if (name == "url") return value;
  return {};
}
}  // namespace

void handle_qr_api(http::FileServerHandler& handler, const PageContext&) {
  // Declared outside the try block so that sending happens after it: an exception while writing
  // the response cannot cause a second, 500 reply on the same connection.
  std::string png;
  try {
    std::string url = url_parameter(handler.raw_path());
    // A missing parameter and one with an empty value both end here with a 400.
    if (url.empty()) {
      handler.send_error(400, "URL required");
      return;
    }
    png = generate_qr_png(url);
  } catch (const std::exception& e) {
    core::print_line(std::string("QR generation error: ") + e.what());
    handler.send_error(500, e.what());
    return;
  }
  handler.send_head(200, http::reason_phrase(200),
                    {{"Content-type", "image/png"}, {"Content-Length", std::to_string(png.size())}});
  handler.write_body(png);
}

void handle_stats_api(http::FileServerHandler& handler, const PageContext& web) {
  handler.send_json(200, get_stats(web.uploads));
}

}  // namespace tarnwell::web

#include "web/app_icon_endpoints.h"

#include "core/assets.h"
#include "http/file_server_handler.h"

namespace tarnwell::web {

std::string_view app_head_links() { return core::asset("web/app_icon/head_links.html"); }

void handle_web_manifest(http::FileServerHandler& handler, const PageContext&) {
  handler.send_cacheable("application/manifest+json", core::asset("web/app_icon/manifest.webmanifest"),
                         APP_ICON_MAX_AGE_SECONDS);
}

void handle_app_icon(http::FileServerHandler& handler, const PageContext&) {
  // The route names the paths; Apple's home screen asks for the 180 px one by
  // its fixed names even on pages that do not link it.
  const std::string& path = handler.path();
  std::string_view key = "web/app_icon/tarnwell-180.png";
  if (path == "/icons/tarnwell-192.png") key = "web/app_icon/tarnwell-192.png";
  if (path == "/icons/tarnwell-512.png") key = "web/app_icon/tarnwell-512.png";
  handler.send_cacheable("image/png", core::asset(key), APP_ICON_MAX_AGE_SECONDS);
}

}  // namespace tarnwell::web

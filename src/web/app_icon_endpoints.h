#pragma once
// What a phone's "Add to Home Screen" reads: the web app manifest and the
// icons it and the pages name. Public and cacheable, like the QR images.
#include <string_view>

#include "web/page_context.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::web {

// How long browsers may keep the manifest and the icons.
inline constexpr int APP_ICON_MAX_AGE_SECONDS = 86400;

// The <link>s and <meta>s every page's head carries for them.
std::string_view app_head_links();

void handle_web_manifest(http::FileServerHandler& handler, const PageContext& web);  // GET /manifest.webmanifest
// GET /icons/tarnwell-192.png, /icons/tarnwell-512.png, /apple-touch-icon.png (and -precomposed)
void handle_app_icon(http::FileServerHandler& handler, const PageContext& web);

}  // namespace tarnwell::web

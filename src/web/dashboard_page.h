#pragma once
// The landing page: the server's address and QR code, the newest files and
// the summary figures.
#include <string>

#include "web/page_context.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::web {

std::string generate_desktop_dashboard(const http::FileServerHandler& request, const PageContext& web);

}  // namespace tarnwell::web

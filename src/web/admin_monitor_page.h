#pragma once
// The client monitor for the local administrator: devices waiting for
// approval, blocked addresses, and every tracked browser with its upload
// right. The server embeds no data; the script reads the admin endpoints.
#include <string>

#include "web/page_context.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::web {

std::string generate_admin_monitor_page(const http::FileServerHandler& request, const PageContext& web);
void handle_admin_monitor_page(http::FileServerHandler& handler, const PageContext& web);  // GET /admin-monitor

}  // namespace tarnwell::web

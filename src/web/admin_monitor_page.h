#pragma once
// The client monitor for the local administrator: devices waiting for
// approval, blocked addresses, and every tracked browser with its upload
// right. The server embeds no data; the script reads the admin endpoints.
#include <string>

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::web {

std::string generate_admin_monitor_page(const http::FileServerHandler& request);
void handle_admin_monitor_page(http::FileServerHandler& handler);  // GET /admin-monitor

}  // namespace tarnwell::web

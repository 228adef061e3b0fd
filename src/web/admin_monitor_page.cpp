#include "web/admin_monitor_page.h"

#include "web/assets.h"
#include "web/page_endpoints.h"
#include "web/page_shell.h"
#include "web/page_template.h"

namespace tarnwell::web {

std::string generate_admin_monitor_page(const http::FileServerHandler& request) {
  ShellPage page;
  page.full_title = "TarnWell — Clients (Admin)";
  page.viewport = VIEWPORT_LOCKED;
  page.nav_key = "admin-monitor";
  page.styles = asset("web/admin_monitor/admin_monitor.css");
  page.content = render(asset("web/admin_monitor/admin_monitor.html"), {raw("admin_badge", admin_badge_html())});
  page.script = std::string(asset("web/admin_monitor/admin_monitor.js"));
  return build_page(request, page);
}

void handle_admin_monitor_page(http::FileServerHandler& handler) {
  send_page_or_error(handler, generate_admin_monitor_page, "Clients");
}

}  // namespace tarnwell::web

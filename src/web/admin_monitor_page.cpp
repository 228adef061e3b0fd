#include "web/admin_monitor_page.h"

#include "core/assets.h"
#include "core/page_template.h"
#include "web/page_endpoints.h"
#include "web/page_shell.h"

namespace tarnwell::web {

std::string generate_admin_monitor_page(const http::FileServerHandler& request, const PageContext& web) {
  ShellPage page;
  page.full_title = "TarnWell — Clients (Admin)";
  page.nav_key = "admin-monitor";
  page.styles = core::asset("web/admin_monitor/admin_monitor.css");
  page.content =
      core::render(core::asset("web/admin_monitor/admin_monitor.html"), {core::raw("admin_badge", admin_badge_html())});
  page.script = std::string(core::asset("web/admin_monitor/admin_monitor.js"));
  return build_page(request, web.uploads, page);
}

void handle_admin_monitor_page(http::FileServerHandler& handler, const PageContext& web) {
  // Passes the generator itself, not a finished page, so that send_page_or_error makes the call;
  // "Clients" is the name handed along with it.
  send_page_or_error(handler, web, generate_admin_monitor_page, "Clients");
}

}  // namespace tarnwell::web

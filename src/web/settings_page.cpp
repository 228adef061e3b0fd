/*
 * Renders the settings page in one of three forms, chosen for each request: the port form for the
 * local administrator, a notice for a client behind a proxy, and a refusal showing the address for
 * anyone else. The chosen body is placed in the common settings template, and build_page adds the
 * frame.
 */
#include "web/settings_page.h"

#include "core/assets.h"
#include "core/config_store.h"
#include "core/page_template.h"
#include "http/file_server_handler.h"
#include "web/icons.h"
#include "web/page_endpoints.h"
#include "web/page_shell.h"

namespace tarnwell::web {

namespace {
// The second line is only 0.01 long, and its round caps turn it into the dot of the exclamation
// mark.
constexpr std::string_view EXCLAMATION_ICON =
    "<svg viewBox=\"0 0 24 24\" width=\"32\" height=\"32\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" "
    "stroke-linecap=\"round\" aria-hidden=\"true\"><line x1=\"12\" y1=\"6\" x2=\"12\" y2=\"14\"/>"
    "<line x1=\"12\" y1=\"18\" x2=\"12.01\" y2=\"18\"/></svg>";
}  // namespace

std::string generate_settings_page(const http::FileServerHandler& request, const PageContext& web) {
  const std::string client_ip = request.get_effective_client_ip();
  const bool admin = request.is_local_admin(client_ip);

  std::string body;
  if (admin) {
    // This is the configured port, which after a change differs from the listener's until the
    // server is started again.
    body = core::render(core::asset("web/settings/settings_admin.html"),
                        {core::attr("port", std::to_string(web.config.port()))});
  } else if (request.is_behind_proxy()) {
    body = core::render(core::asset("web/settings/settings_notice.html"),
                        {core::raw("icon", std::string(EXCLAMATION_ICON)), core::text("title", "Remote Access"),
                         core::text("message", "Settings can only be changed from local network."),
                         core::text("detail", "Remote management is disabled for security reasons.")});
  } else {
    body = core::render(core::asset("web/settings/settings_notice.html"),
                        {core::raw("icon", icon_svg("close_rounded", 32)), core::text("title", "Access Denied"),
                         core::text("message", "Only administrators can change server settings."),
                         core::text("detail", "Your IP: " + client_ip)});
  }

  ShellPage page;
  page.title = "Settings";
  page.nav_key = "settings";
  page.styles = core::asset("web/settings/settings.css");
  // `body` is raw because it is already rendered; its variable parts, such as the client's
  // address, were escaped when the inner template was filled.
  page.content = core::render(
      core::asset("web/settings/settings.html"),
      {core::raw("admin_badge", admin ? admin_badge_html() : std::string()), core::raw("body", std::move(body))});
  // Form, badge and script depend on the same `admin` value, so they appear together or not at
  // all.
  if (admin) page.script = std::string(core::asset("web/settings/settings.js"));
  return build_page(request, web.uploads, page);
}

void handle_settings_page(http::FileServerHandler& handler, const PageContext& web) {
  send_page_or_error(handler, web, generate_settings_page, "Settings");
}

}  // namespace tarnwell::web

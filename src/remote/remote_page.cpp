#include "remote/remote_page.h"

#include "app/config_store.h"
#include "app/services.h"
#include "http/file_server_handler.h"
#include "remote/remote_access.h"
#include "web/assets.h"
#include "web/icons.h"
#include "web/page_shell.h"
#include "web/page_template.h"

namespace tarnwell::remote {
using namespace web;

namespace {
// The tunnel the page starts with: the stored one, or ngrok when the record
// names none. The stored "none" of the default record selects no button.
std::string starting_tunnel(const nlohmann::ordered_json& record) {
  auto it = record.find("tunnel_type");
  if (it == record.end() || !it->is_string()) return "ngrok";
  return it->get<std::string>();
}

std::string admin_view(const http::FileServerHandler& request) {
  auto& services = request.services();
  auto config = services.remote_access->config();
  auto published = services.remote_access->published();
  const bool enabled = published->enabled;
  const std::string& url = published->public_url;
  const std::string tunnel = starting_tunnel(*config);
  const bool show_qr = enabled && !url.empty();

  std::vector<Slot> slots = {
      raw("globe", icon_svg("public_rounded", 18)),
      raw("toggle_on", enabled ? " on" : ""),
      attr("checked", enabled ? "true" : "false"),
      text("toggle_label", enabled ? "Enabled" : "Disabled"),
      raw("url_hidden", enabled ? "" : " hidden"),
      attr("public_url", url),
      text("port", std::to_string(services.config->port())),
      raw("qr_hidden", show_qr ? "" : " hidden"),
      text("url_display", url.empty() ? "No public URL configured" : url),
  };
  slots.push_back(raw("sel_ngrok", tunnel == "ngrok" ? " selected" : ""));
  slots.push_back(raw("sel_cloudflare", tunnel == "cloudflare" ? " selected" : ""));
  slots.push_back(raw("sel_custom", tunnel == "custom" ? " selected" : ""));
  return render(asset("remote/remote/remote_admin.html"), slots);
}
}  // namespace

std::string generate_remote_page(const http::FileServerHandler& request) {
  const bool admin = request.is_local_admin(request.get_effective_client_ip());
  ShellPage page;
  page.title = "Remote Access";
  page.viewport = VIEWPORT_ZOOMABLE;
  page.nav_key = "remote";
  page.styles = asset("remote/remote/remote.css");
  std::string body = admin ? admin_view(request)
                           : render(asset("remote/remote/remote_denied.html"),
                                    {raw("icon", icon_svg("close_rounded", 32))});
  page.content = render(asset("remote/remote/remote.html"),
                        {raw("admin_badge", admin ? admin_badge_html() : std::string()), raw("body", std::move(body))});
  if (admin) {
    auto& remote = *request.services().remote_access;
    auto published = remote.published();
    page.script = render(asset("remote/remote/remote.js"),
                         {raw("enabled", published->enabled ? "true" : "false"),
                          js("tunnel", starting_tunnel(*remote.config())), js("public_url", published->public_url)});
  }
  return build_page(request, page);
}

}  // namespace tarnwell::remote

/*
 * Builds the remote-access page from the inside out: the body is rendered first, set into the
 * page's frame, and the result handed to the shared page shell. Whether the requester is a local
 * administrator is decided once, and that answer picks the body, the badge and the script. The
 * tunnel is read from the whole stored record, the switch and the URL from the published pair.
 */
#include "remote/remote_page.h"

#include "core/assets.h"
#include "core/config_store.h"
#include "core/page_template.h"
#include "http/file_server_handler.h"
#include "remote/remote_access.h"
#include "web/icons.h"
#include "web/page_shell.h"

namespace tarnwell::remote {
using namespace web;

namespace {
// The tunnel the page starts with: the stored one, or ngrok when the record
// names none. The stored "none" of the default record selects no button.
std::string starting_tunnel(const nlohmann::ordered_json& record) {
  auto it = record.find("tunnel_type");
  // A value that is not text counts as missing, since get<std::string> would throw on it.
  if (it == record.end() || !it->is_string()) return "ngrok";
  return it->get<std::string>();
}

std::string admin_view(const RemoteContext& remote) {
  // Both snapshots stay in local pointers until the end, because `url` refers into the published
  // pair, which a save or reread may replace meanwhile.
  auto config = remote.remote.config();
  auto published = remote.remote.published();
  const bool enabled = published->enabled;
  const std::string& url = published->public_url;
  const std::string tunnel = starting_tunnel(*config);
  // With access off, a stored URL still fills its slots but the code stays hidden. With access on
  // and no URL, the URL part shows without a code.
  const bool show_qr = enabled && !url.empty();

  std::vector<core::Slot> slots = {
      core::raw("globe", icon_svg("public_rounded", 18)),
      core::raw("toggle_on", enabled ? " on" : ""),
      core::attr("checked", enabled ? "true" : "false"),
      core::text("toggle_label", enabled ? "Enabled" : "Disabled"),
      core::raw("url_hidden", enabled ? "" : " hidden"),
      core::attr("public_url", url),
      core::text("port", std::to_string(remote.config.port())),
      core::raw("qr_hidden", show_qr ? "" : " hidden"),
      core::text("url_display", url.empty() ? "No public URL configured" : url),
  };
  slots.push_back(core::raw("sel_ngrok", tunnel == "ngrok" ? " selected" : ""));
  slots.push_back(core::raw("sel_cloudflare", tunnel == "cloudflare" ? " selected" : ""));
  slots.push_back(core::raw("sel_custom", tunnel == "custom" ? " selected" : ""));
  return core::render(core::asset("remote/remote/remote_admin.html"), slots);
}
}  // namespace

std::string generate_remote_page(const http::FileServerHandler& request, const RemoteContext& remote) {
  const bool admin = request.is_local_admin(request.get_effective_client_ip());
  ShellPage page;
  page.title = "Remote Access";
  page.nav_key = "remote";
  page.styles = core::asset("remote/remote/remote.css");
  std::string body = admin ? admin_view(remote)
                           : core::render(core::asset("remote/remote/remote_denied.html"),
                                          {core::raw("icon", icon_svg("close_rounded", 32))});
  page.content = core::render(
      core::asset("remote/remote/remote.html"),
      {core::raw("admin_badge", admin ? admin_badge_html() : std::string()), core::raw("body", std::move(body))});
  // The script has the tunnel and the public URL written into it, so it is rendered for an
  // administrator only.
  if (admin) {
    auto published = remote.remote.published();
    page.script = core::render(
        core::asset("remote/remote/remote.js"),
        {core::raw("enabled", published->enabled ? "true" : "false"),
         core::js("tunnel", starting_tunnel(*remote.remote.config())), core::js("public_url", published->public_url)});
  }
  return build_page(request, remote.uploads, page);
}

}  // namespace tarnwell::remote

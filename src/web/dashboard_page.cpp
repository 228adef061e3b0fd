#include "web/dashboard_page.h"

#include "core/assets.h"
#include "core/config_store.h"
#include "core/page_template.h"
#include "http/file_server_handler.h"
#include "http/tls_status.h"
#include "web/dashboard_stats.h"
#include "web/file_type_look.h"
#include "web/icons.h"
#include "web/page_shell.h"
#include "web/qr_image.h"
#include "web/secure_address.h"
#include "web/server_addresses.h"
#include "web/transfer_rows.h"

namespace tarnwell::web {

namespace {

// Upper limit on the file rows drawn on the dashboard.
constexpr std::size_t RECENT_ROWS = 4;

// Strings are taken out directly because dump() would keep their JSON quotes: "0 B" stays 0 B
// without quotes, while the number 0 becomes the text 0.
std::string json_text(const nlohmann::ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// The secure address with its own QR code and the certificate's fingerprint
// under the main QR code while HTTPS is on; nothing otherwise.
std::string secure_address_html(const std::string& host, int port, const std::optional<std::string>& fingerprint) {
  if (!fingerprint) return {};
  const std::string url = secure_url(host, port);
  return core::render(core::asset("web/dashboard/secure_address.html"),
                      {
                          core::raw("lock_icon", icon_svg("lock_rounded", 18)),
                          core::attr("secure_qr_base64", generate_qr_base64(url)),
                          core::text("fingerprint", *fingerprint),
                          core::attr("secure_href", url + "/"),
                          core::text("secure_url", url),
                      });
}

}  // namespace

std::string generate_desktop_dashboard(const http::FileServerHandler& request, const PageContext& web) {
  const std::vector<std::string> ips = get_all_ips();
  const std::string& primary = ips.front();
  const int port = web.config.port();
  const std::optional<std::string> fingerprint = web.tls.fingerprint();
  // The secure address has its own code, so this one always leads to the
  // plain address.
  const std::string qr_text = plain_url(primary, port);
  const auto listing = web.uploads.get_uploaded_files();
  const auto stats = get_stats(web.uploads, listing);

  ShellPage page;
  page.title = "Dashboard";
  page.nav_key = "dashboard";
  page.styles = core::asset("web/dashboard/dashboard.css");
  page.content = core::render(core::asset("web/dashboard/dashboard.html"),
                              {
                                  core::text("primary_ip", primary),
                                  core::text("port", std::to_string(port)),
                                  core::text("host_id", dashboard_host_id(host_name())),
                                  core::attr("qr_base64", generate_qr_base64(qr_text)),
                                  core::raw("secure_address", secure_address_html(primary, port, fingerprint)),
                                  core::raw("refresh_icon", icon_svg("refresh_rounded", 18)),
                                  core::raw("add_icon", icon_svg("add_rounded", 18)),
                                  core::raw("upload_icon", icon_svg("upload_file_rounded", 24)),
                                  core::raw("folder_icon", icon_svg("folder_rounded", 24)),
                                  core::raw("sent_icon", icon_svg("north_east_rounded", 24)),
                                  core::raw("received_icon", icon_svg("south_west_rounded", 24)),
                                  core::raw("peers_icon", icon_svg("devices_rounded", 24)),
                                  core::raw("speed_icon", icon_svg("speed_rounded", 24)),
                                  core::raw("rows", get_transfer_rows_html(listing, RECENT_ROWS)),
                                  core::text("total_sent", json_text(stats["total_sent"])),
                                  core::text("total_received", json_text(stats["total_received"])),
                                  core::text("active_peers", json_text(stats["active_peers"])),
                                  core::text("avg_speed", json_text(stats["avg_speed"])),
                                  core::raw("type_icons", type_look_templates()),
                              });
  page.script = std::string(send_queue_script()) + std::string(upload_refusal_script()) +
                drop_to_send_script("dragOverlay", "Could not prepare files for upload.") +
                std::string(core::asset("web/dashboard/dashboard.js"));
  return build_page(request, web.uploads, page, &listing);
}

}  // namespace tarnwell::web

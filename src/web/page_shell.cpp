/*
 * Assembles a whole HTML document around the content a page supplies. build_page gathers the
 * storage figures, asks the request whether its client is the local administrator, and renders
 * header, sidebar, content, styles and scripts into one template. The sidebar is rendered first
 * from the navigation table, filtered by that answer. Finished markup, styles and scripts fill raw
 * slots, while titles and figures go through text and attr slots. The mobile header is rendered
 * once and kept for later requests; the rest of the document is put together on each call.
 */
#include "web/page_shell.h"

#include <array>

#include "core/assets.h"
#include "core/page_template.h"
#include "http/file_server_handler.h"
#include "web/app_icon_endpoints.h"
#include "web/icons.h"

namespace tarnwell::web {

namespace {

struct NavEntry {
  // `key` is compared with the page's nav_key to find the active entry, and `icon` is the name
  // given to icon_svg. The views point at string literals, so the table owns no memory.
  std::string_view key, label, link, icon;
  bool admin_only = false;  // a page that refuses every other device
};

// The entries in sidebar order. Those only the administrator can use are
// left out of every other device's menu.
constexpr std::array<NavEntry, 10> NAV_ENTRIES = {{
    {"dashboard", "Dashboard", "/", "dashboard_rounded"},
    {"send", "Send", "/send", "send_rounded"},
    {"files", "Files", "/files", "folder_rounded"},
    {"chat", "Chat", "/chat", "chat_rounded"},
    {"history", "History", "/history", "history_rounded"},
    {"settings", "Settings", "/settings", "settings_rounded", true},
    {"tools", "Tools", "/tools", "code_rounded"},
    {"remote", "Remote Access", "/remote", "public_rounded", true},
    {"admin-monitor", "Clients", "/admin-monitor", "devices_rounded", true},
    {"about", "About", "/about", "info_rounded"},
}};

// Link and label are appended without escaping, which holds while the entries are the literals of
// NAV_ENTRIES. An entry built from outside text would have to be escaped first.
void append_nav_item(std::string& out, const NavEntry& entry, std::string_view active_page) {
  out += "    <a href=\"";
  out += entry.link;
  // Both strings begin with the quote that closes the href opened above, so a new variant has to
  // begin with it too.
  out += entry.key == active_page ? "\" class=\"nav-item active\">" : "\" class=\"nav-item\">";
  out += icon_svg(entry.icon, 20);
  out += "<span class=\"nav-label\">";
  out += entry.label;
  out += "</span>";
  // The badge has an id, which must be unique in a document, so it is tied to the single "chat"
  // key.
  if (entry.key == "chat")
    out += "<span class=\"chat-unread-badge\" id=\"globalChatUnreadBadge\" hidden>0</span>";
  out += "</a>\n";
}

}  // namespace

std::string_view get_common_styles() { return core::asset("web/shell/common.css"); }

std::string get_sidebar_html(std::string_view active_page, const StorageFigures& storage, bool show_admin_nav) {
  std::string items;
  // Without show_admin_nav the three admin_only entries are skipped and seven of the ten remain.
  // An active_page naming a skipped entry, such as "settings", then highlights nothing.
  for (const auto& entry : NAV_ENTRIES)
    if (show_admin_nav || !entry.admin_only) append_nav_item(items, entry, active_page);
  // nav_items is finished markup and therefore raw. The total is passed twice under two slot
  // names, once escaped as text and once as an attribute value.
  return core::render(core::asset("web/shell/sidebar.html"),
                      {
                          core::raw("logo", svg_icon(logo_path(), 24)),
                          core::raw("close_icon", icon_svg("close_rounded", 20)),
                          core::raw("nav_items", std::move(items)),
                          core::text("percent", std::to_string(storage.percent)),
                          core::text("used", storage.used),
                          core::text("total", storage.total),
                          core::attr("capacity", std::to_string(storage.capacity_bytes)),
                          core::attr("total_attr", storage.total),
                      });
}

std::string get_sidebar_html(const store::UploadManager& uploads, std::string_view active_page,
                             bool show_admin_nav) {
  return get_sidebar_html(active_page, get_storage_statistics(uploads), show_admin_nav);
}

std::string get_mobile_header_html() {
  // A local static is initialised on the first call, and C++ makes other threads wait for it. This
  // works because nothing in the header depends on the request; anything that does must not be
  // added here.
  static const std::string HEADER = core::render(core::asset("web/shell/mobile_header.html"),
                                                 {
                                                     core::raw("menu_icon", icon_svg("menu_rounded", 24)),
                                                     core::raw("logo", svg_icon(logo_path(), 20)),
                                                 });
  return HEADER;
}

std::string admin_badge_html() {
  return core::render(core::asset("web/shell/admin_badge.html"), {core::raw("logo", svg_icon(logo_path(), 12))});
}

std::string_view shell_script() { return core::asset("web/shell/shell.js"); }
std::string_view send_queue_script() { return core::asset("web/shell/send_queue.js"); }
std::string_view upload_refusal_script() { return core::asset("web/shell/upload_refusal.js"); }
std::string_view chat_notifier_script() { return core::asset("web/shell/chat_notifier.js"); }
std::string_view secure_download_script() { return core::asset("web/shell/secure_download.js"); }
std::string_view chat_notifier_styles() { return core::asset("web/shell/chat_notifier.css"); }
std::string_view file_name_script() { return core::asset("web/shell/file_names.js"); }
std::string_view file_name_styles() { return core::asset("web/shell/file_names.css"); }

std::string drop_to_send_script(std::string_view overlay_id, std::string_view fail_text) {
  std::string out(core::asset("web/shell/drop_to_send.js"));
  // The leading newline keeps the calls off the asset's last line, where a closing line comment
  // would swallow them.
  out += "\ninstallDropGuard();\ninstallDropToSend({overlayId: ";
  // No quotes are written around the values here, so js_string has to deliver complete script
  // literals.
  out += core::js_string(overlay_id);
  out += ", failText: ";
  out += core::js_string(fail_text);
  out += ", iconMarkup: ";
  out += core::js_string(icon_svg("upload_file_rounded", 80));
  out += "});\n";
  return out;
}

std::string build_page(const http::FileServerHandler& request, const store::UploadManager& uploads,
                       const ShellPage& page, const std::vector<store::ListedFile>* listing) {
  StorageFigures storage = listing ? get_storage_statistics(uploads, *listing) : get_storage_statistics(uploads);
  // The answer only decides which menu entries are listed; it refuses no page.
  bool admin = request.is_local_admin(request.get_effective_client_ip());
  std::string title = "TarnWell - ";
  title += page.title;
  if (!page.full_title.empty()) title = page.full_title;
  // The joined sheets and scripts have nothing between them, so each asset must end where the next
  // can begin. Among rules of equal specificity the later sheet wins.
  return core::render(
      core::asset("web/shell/page.html"),
      {
          core::attr("viewport", std::string(VIEWPORT)),
          core::raw("app_links", std::string(app_head_links())),
          core::text("title", std::move(title)),
          core::raw("common_styles", std::string(get_common_styles()) + std::string(chat_notifier_styles()) +
                                          std::string(file_name_styles())),
          core::raw("page_styles", std::string(page.styles)),
          core::raw("mobile_header", get_mobile_header_html()),
          core::raw("sidebar", get_sidebar_html(page.nav_key, storage, admin)),
          core::raw("content", page.content),
          core::raw("shell_script", std::string(shell_script()) + std::string(chat_notifier_script()) +
                                         std::string(secure_download_script()) + std::string(file_name_script())),
          core::raw("page_script", page.script),
      });
}

}  // namespace tarnwell::web

#pragma once
// The frame every page shares: the common sheet, the sidebar with its
// navigation and storage widget, the mobile header, and the assembly of a
// page's content into one document.
#include <string>
#include <string_view>
#include <vector>

#include "store/upload_manager.h"
#include "web/storage_figures.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::web {

// Every page fits the device's width and can be zoomed.
inline constexpr std::string_view VIEWPORT = "width=device-width, initial-scale=1.0";

std::string_view get_common_styles();

// The sidebar block: navigation with `active_page` highlighted (a key not in
// the list highlights none), the storage widget with `storage`, the overlay
// and the toast host. Only with `show_admin_nav` does it list the pages that
// refuse all but the administrator (Settings, Remote Access, Clients).
std::string get_sidebar_html(std::string_view active_page, const StorageFigures& storage,
                             bool show_admin_nav = false);
// Same, computing the storage figures itself.
std::string get_sidebar_html(const store::UploadManager& uploads, std::string_view active_page = "dashboard",
                             bool show_admin_nav = false);

std::string get_mobile_header_html();

// The small "Admin" pill that administrator pages put beside their title.
std::string admin_badge_html();

// The scripts pages share. Every page that carries the sidebar starts with
// the menu script; pages that take dropped files add the queue and the drop
// script.
std::string_view shell_script();
std::string_view secure_download_script();
std::string_view send_queue_script();
// UploadRefusal: the words for an upload refused for this device.
std::string_view upload_refusal_script();
// The chat notifier every page with the sidebar carries (badge and toasts);
// it runs once even when a page includes it twice.
std::string_view chat_notifier_script();
std::string_view chat_notifier_styles();
// showFileName(node, name): a file name in its own direction, whole in the
// title, cut in the middle where its box is too narrow.
std::string_view file_name_script();
std::string_view file_name_styles();
// installDropToSend({overlayId, failText, iconMarkup}) for the given indicator id.
std::string drop_to_send_script(std::string_view overlay_id, std::string_view fail_text);

struct ShellPage {
  std::string_view title;  // "Dashboard" gives "TarnWell - Dashboard"
  std::string_view full_title;  // when set, the whole title instead
  std::string_view nav_key;
  std::string_view styles;  // the page's own rules, after the common sheet
  std::string content;      // markup the page wrote, values already escaped
  std::string script;       // the page's own script, after the menu script
};

// The whole document: storage figures of `listing` (listed here when null),
// the sidebar for this client, the header, the content and the scripts (the
// menu script and the chat notifier, then the page's own).
std::string build_page(const http::FileServerHandler& request, const store::UploadManager& uploads,
                       const ShellPage& page, const std::vector<store::ListedFile>* listing = nullptr);

}  // namespace tarnwell::web

#include "web/files_page.h"

#include "web/assets.h"
#include "web/file_type_look.h"
#include "web/icons.h"
#include "web/page_shell.h"
#include "web/page_template.h"

namespace tarnwell::web {

namespace {
constexpr std::string_view SEARCH = R"(<circle cx="11" cy="11" r="7"/><path d="M21 21l-4.3-4.3"/>)";
constexpr std::string_view EDIT = R"(<path d="M12 20h9"/><path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z"/>)";
}  // namespace

std::string generate_files_page(const http::FileServerHandler& request) {
  ShellPage page;
  page.title = "Files";
  page.nav_key = "files";
  page.styles = asset("web/files/files.css");
  page.content = render(asset("web/files/files.html"),
                        {
                            raw("refresh_icon", icon_svg("refresh_rounded", 14)),
                            raw("add_icon", icon_svg("add_rounded", 18)),
                            raw("upload_icon", icon_svg("upload_file_rounded", 18)),
                            raw("grid_icon", icon_svg("dashboard_rounded", 16)),
                            raw("list_icon", icon_svg("menu_rounded", 16)),
                            raw("search_icon", svg_icon(SEARCH, 16)),
                            raw("close_icon", icon_svg("close_rounded", 16)),
                            raw("zip_icon", icon_svg("folder_zip_rounded", 14)),
                            raw("delete_icon", icon_svg("delete_rounded", 16)),
                            raw("download_icon", icon_svg("download_rounded", 16)),
                            raw("edit_icon", svg_icon(EDIT, 16)),
                            raw("comments_icon", icon_svg("chat_rounded", 16)),
                            raw("search_big_icon", svg_icon(SEARCH, 56)),
                            raw("page_big_icon", icon_svg("insert_drive_file_rounded", 56)),
                            raw("type_icons", type_look_templates()),
                        });
  page.script = std::string(send_queue_script()) +
                drop_to_send_script("dragOverlay", "Could not prepare files for upload. Use Send from the menu.") +
                std::string(asset("web/files/files.js"));
  return build_page(request, page);
}

}  // namespace tarnwell::web

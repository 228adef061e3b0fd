#include "web/files_page.h"

#include "core/assets.h"
#include "core/page_template.h"
#include "web/file_type_look.h"
#include "web/icons.h"
#include "web/page_shell.h"

namespace tarnwell::web {

namespace {
// Inner shapes for svg_icon, without an outer svg element. SEARCH is drawn at two sizes below, 16
// and 56.
constexpr std::string_view SEARCH = R"(<circle cx="11" cy="11" r="7"/><path d="M21 21l-4.3-4.3"/>)";
constexpr std::string_view EDIT = R"(<path d="M12 20h9"/><path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z"/>)";
}  // namespace

std::string generate_files_page(const http::FileServerHandler& request, const PageContext& web) {
  ShellPage page;
  page.title = "Files";
  page.nav_key = "files";
  page.styles = core::asset("web/files/files.css");
  page.content = core::render(core::asset("web/files/files.html"),
                              {
                                  core::raw("refresh_icon", icon_svg("refresh_rounded", 14)),
                                  core::raw("add_icon", icon_svg("add_rounded", 18)),
                                  core::raw("upload_icon", icon_svg("upload_file_rounded", 18)),
                                  core::raw("grid_icon", icon_svg("dashboard_rounded", 16)),
                                  core::raw("list_icon", icon_svg("menu_rounded", 16)),
                                  core::raw("search_icon", svg_icon(SEARCH, 16)),
                                  core::raw("close_icon", icon_svg("close_rounded", 16)),
                                  core::raw("zip_icon", icon_svg("folder_zip_rounded", 14)),
                                  core::raw("delete_icon", icon_svg("delete_rounded", 16)),
                                  core::raw("download_icon", icon_svg("download_rounded", 16)),
                                  core::raw("edit_icon", svg_icon(EDIT, 16)),
                                  core::raw("comments_icon", icon_svg("chat_rounded", 16)),
                                  core::raw("search_big_icon", svg_icon(SEARCH, 56)),
                                  core::raw("page_big_icon", icon_svg("insert_drive_file_rounded", 56)),
                                  core::raw("type_icons", type_look_templates()),
                              });
  page.script = std::string(send_queue_script()) + std::string(upload_refusal_script()) +
                drop_to_send_script("dragOverlay", "Could not prepare files for upload. Use Send from the menu.") +
                std::string(core::asset("web/files/files.js"));
  return build_page(request, web.uploads, page);
}

}  // namespace tarnwell::web

/*
 * Renders the send page's template with its icons and hands the result, with its sheet and
 * scripts, to build_page for the shared frame.
 */
#include "web/send_page.h"

#include "core/assets.h"
#include "core/page_template.h"
#include "web/icons.h"
#include "web/page_shell.h"

namespace tarnwell::web {

std::string generate_send_page(const http::FileServerHandler& request, const PageContext& web) {
  ShellPage page;
  page.title = "Send Files";
  page.nav_key = "send";
  page.styles = core::asset("web/send/send.css");
  page.content = core::render(core::asset("web/send/send.html"),
                              {
                                  core::raw("upload_icon", icon_svg("upload_file_rounded", 36)),
                                  core::raw("file_icon", icon_svg("insert_drive_file_rounded", 18)),
                                  core::raw("close_icon", icon_svg("close_rounded", 16)),
                                  core::raw("check_icon", icon_svg("check_rounded", 18)),
                              });
  // The three scripts run in this order, so whatever the first two define exists before send.js
  // starts.
  page.script = std::string(send_queue_script()) + std::string(upload_refusal_script()) +
                std::string(core::asset("web/send/send.js"));
  // No listing is passed, so build_page lists the folder itself for the storage figures.
  return build_page(request, web.uploads, page);
}

}  // namespace tarnwell::web

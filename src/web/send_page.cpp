#include "web/send_page.h"

#include "web/assets.h"
#include "web/icons.h"
#include "web/page_shell.h"
#include "web/page_template.h"

namespace tarnwell::web {

std::string generate_send_page(const http::FileServerHandler& request) {
  ShellPage page;
  page.title = "Send Files";
  page.nav_key = "send";
  page.styles = asset("web/send/send.css");
  page.content = render(asset("web/send/send.html"), {
                                                         raw("upload_icon", icon_svg("upload_file_rounded", 36)),
                                                         raw("file_icon", icon_svg("insert_drive_file_rounded", 18)),
                                                         raw("close_icon", icon_svg("close_rounded", 16)),
                                                         raw("check_icon", icon_svg("check_rounded", 18)),
                                                     });
  page.script = std::string(send_queue_script()) + std::string(asset("web/send/send.js"));
  return build_page(request, page);
}

}  // namespace tarnwell::web

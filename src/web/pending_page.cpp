#include "web/pending_page.h"

#include "web/assets.h"
#include "web/page_shell.h"
#include "web/page_template.h"

namespace tarnwell::web {

std::string generate_pending_page(std::string_view client_ip) {
  return render(asset("web/pending/pending.html"), {
                                                       raw("style", std::string(get_common_styles()) + std::string(asset("web/pending/pending.css"))),
                                                       raw("script", std::string(asset("web/pending/pending.js"))),
                                                       text("client_ip", std::string(client_ip)),
                                                   });
}

}  // namespace tarnwell::web

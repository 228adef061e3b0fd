/*
 * Fills the waiting page's own template directly instead of going through build_page, so it needs
 * neither a request nor the shared folder and adds no sidebar.
 */
#include "web/pending_page.h"

#include "core/assets.h"
#include "core/page_template.h"
#include "web/app_icon_endpoints.h"
#include "web/page_shell.h"

namespace tarnwell::web {

std::string generate_pending_page(std::string_view client_ip) {
  // The page's rules follow the common sheet so that they win where selectors are equally
  // specific.
  return core::render(
      core::asset("web/pending/pending.html"),
      {
          core::raw("app_links", std::string(app_head_links())),
          core::raw("style", std::string(get_common_styles()) + std::string(core::asset("web/pending/pending.css"))),
          core::raw("script", std::string(core::asset("web/pending/pending.js"))),
          core::text("client_ip", std::string(client_ip)),
      });
}

}  // namespace tarnwell::web

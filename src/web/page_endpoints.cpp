/*
 * Connects the page routes to their generators. The handlers pass the request, the page context, a
 * generator and a display name to the template overload of send_page_or_error, which binds the
 * context and calls the version defined here. That one builds the complete page in memory before
 * it answers, so a failing generator still leaves room for a clean 500 response.
 */
#include "web/page_endpoints.h"

#include "core/app_log.h"
#include "core/assets.h"
#include "core/page_template.h"
#include "http/file_server_handler.h"
#include "web/about_page.h"
#include "web/chat_page.h"
#include "web/dashboard_page.h"
#include "web/files_page.h"
#include "web/history_page.h"
#include "web/send_page.h"

namespace tarnwell::web {

// The generator runs before this function returns and is not kept, which is why the template
// overload may capture its context by reference.
void send_page_or_error(http::FileServerHandler& handler, PageGenerator generate, std::string_view page_name) {
  std::string page;
  // Just the generation is guarded. An exception from sending the page passes on to the caller, so
  // no second response is started after a first one.
  try {
    page = generate(handler);
  } catch (const std::exception& e) {
    core::print_line("Error generating " + std::string(page_name) + " page: " + e.what());
    handler.send_html(core::render(core::asset("web/shell/page_error.html"),
                                   {core::text("page", std::string(page_name)), core::text("message", e.what())}),
                      500);
    // Without this return the empty page would be sent after the error page.
    return;
  }
  handler.send_html(page);
}

void handle_dashboard_page(http::FileServerHandler& handler, const PageContext& web) {
  send_page_or_error(handler, web, generate_desktop_dashboard, "Dashboard");
}
void handle_files_page(http::FileServerHandler& handler, const PageContext& web) {
  send_page_or_error(handler, web, generate_files_page, "Files");
}
void handle_send_page(http::FileServerHandler& handler, const PageContext& web) {
  send_page_or_error(handler, web, generate_send_page, "Send");
}
void handle_history_page(http::FileServerHandler& handler, const PageContext& web) {
  send_page_or_error(handler, web, generate_history_page, "History");
}
void handle_chat_page(http::FileServerHandler& handler, const PageContext& web) {
  send_page_or_error(handler, web, generate_chat_page, "Chat");
}
void handle_about_page(http::FileServerHandler& handler, const PageContext& web) {
  send_page_or_error(handler, web, generate_about_page, "About");
}

}  // namespace tarnwell::web

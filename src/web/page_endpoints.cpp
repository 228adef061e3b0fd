#include "web/page_endpoints.h"

#include "app/app_log.h"
#include "http/file_server_handler.h"
#include "web/about_page.h"
#include "web/assets.h"
#include "web/chat_page.h"
#include "web/dashboard_page.h"
#include "web/files_page.h"
#include "web/history_page.h"
#include "web/page_template.h"
#include "web/send_page.h"

namespace tarnwell::web {

void send_page_or_error(http::FileServerHandler& handler, PageGenerator generate, std::string_view page_name) {
  std::string page;
  try {
    page = generate(handler);
  } catch (const std::exception& e) {
    app::print_line("Error generating " + std::string(page_name) + " page: " + e.what());
    handler.send_html(render(asset("web/shell/page_error.html"),
                             {text("page", std::string(page_name)), text("message", e.what())}),
                      500);
    return;
  }
  handler.send_html(page);
}

void handle_dashboard_page(http::FileServerHandler& handler) {
  send_page_or_error(handler, generate_desktop_dashboard, "Dashboard");
}
void handle_files_page(http::FileServerHandler& handler) { send_page_or_error(handler, generate_files_page, "Files"); }
void handle_send_page(http::FileServerHandler& handler) { send_page_or_error(handler, generate_send_page, "Send"); }
void handle_history_page(http::FileServerHandler& handler) {
  send_page_or_error(handler, generate_history_page, "History");
}
void handle_chat_page(http::FileServerHandler& handler) { send_page_or_error(handler, generate_chat_page, "Chat"); }
void handle_about_page(http::FileServerHandler& handler) { send_page_or_error(handler, generate_about_page, "About"); }

}  // namespace tarnwell::web

#pragma once
// The GET routes that answer with a page.
#include <string>
#include <string_view>

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::web {

using PageGenerator = std::string (*)(const http::FileServerHandler&);

// Answers the generated page; a page that cannot be built answers 500 with a
// minimal page naming it ("Error in {page_name} Page") and the failure's message.
void send_page_or_error(http::FileServerHandler& handler, PageGenerator generate, std::string_view page_name);

void handle_dashboard_page(http::FileServerHandler& handler);  // GET /, /index.html, /dashboard
void handle_send_page(http::FileServerHandler& handler);       // GET /send
void handle_files_page(http::FileServerHandler& handler);      // GET /files
void handle_history_page(http::FileServerHandler& handler);    // GET /history
void handle_chat_page(http::FileServerHandler& handler);       // GET /chat
void handle_about_page(http::FileServerHandler& handler);      // GET /about

}  // namespace tarnwell::web

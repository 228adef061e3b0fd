#pragma once
// The GET routes that answer with a page.

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::web {

void handle_dashboard_page(http::FileServerHandler& handler);  // GET /, /index.html, /dashboard
void handle_send_page(http::FileServerHandler& handler);       // GET /send
void handle_history_page(http::FileServerHandler& handler);    // GET /history
void handle_about_page(http::FileServerHandler& handler);      // GET /about

}  // namespace tarnwell::web

#pragma once
// The GET routes that answer with a page.
#include <functional>
#include <string>
#include <string_view>

#include "web/page_context.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::web {

using PageGenerator = std::function<std::string(const http::FileServerHandler&)>;

// Answers the generated page; a page that cannot be built answers 500 with a
// minimal page naming it ("Error in {page_name} Page") and the failure's message.
void send_page_or_error(http::FileServerHandler& handler, PageGenerator generate, std::string_view page_name);

// The same for a page built from the request and what its family acts on.
template <class Context>
void send_page_or_error(http::FileServerHandler& handler, const Context& context,
                        std::string (*generate)(const http::FileServerHandler&, const Context&),
                        std::string_view page_name) {
  send_page_or_error(
      handler, [&](const http::FileServerHandler& request) { return generate(request, context); }, page_name);
}

void handle_dashboard_page(http::FileServerHandler& handler, const PageContext& web);  // GET /, /index.html, /dashboard
void handle_send_page(http::FileServerHandler& handler, const PageContext& web);       // GET /send
void handle_files_page(http::FileServerHandler& handler, const PageContext& web);      // GET /files
void handle_history_page(http::FileServerHandler& handler, const PageContext& web);    // GET /history
void handle_chat_page(http::FileServerHandler& handler, const PageContext& web);       // GET /chat
void handle_about_page(http::FileServerHandler& handler, const PageContext& web);      // GET /about

}  // namespace tarnwell::web

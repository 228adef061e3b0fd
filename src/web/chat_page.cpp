/*
 * Assembles the chat page from its style, markup and script assets, with no template values to
 * fill, and hands it to build_page for the frame.
 */
#include "web/chat_page.h"

#include "core/assets.h"
#include "web/page_shell.h"

namespace tarnwell::web {

std::string generate_chat_page(const http::FileServerHandler& request, const PageContext& web) {
  ShellPage page;
  page.title = "Chat";
  page.nav_key = "chat";
  page.styles = core::asset("web/chat/chat.css");
  page.content = std::string(core::asset("web/chat/chat.html"));
  page.script = std::string(core::asset("web/chat/chat.js"));
  return build_page(request, web.uploads, page);
}

}  // namespace tarnwell::web

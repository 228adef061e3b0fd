#include "web/chat_page.h"

#include "core/assets.h"
#include "core/escape.h"
#include "core/page_template.h"
#include "http/tls_status.h"
#include "web/page_shell.h"

namespace tarnwell::web {

namespace {

// What the voice dialog tells about the browser's warning on the secure
// address, with the certificate's fingerprint to compare while HTTPS is on.
std::string secure_hint_html(const std::optional<std::string>& fingerprint) {
  std::string hint = "Your browser will warn that the connection is not private.";
  if (fingerprint)
    hint += " Check that the fingerprint it shows matches <code class=\"chat-secure-fingerprint\" "
            "id=\"chatSecureFingerprint\" style=\"overflow-wrap:anywhere\">" +
            core::html_escape(*fingerprint) + "</code>, then continue.";
  return hint;
}

}  // namespace

std::string generate_chat_page(const http::FileServerHandler& request, const PageContext& web) {
  ShellPage page;
  page.title = "Chat";
  page.nav_key = "chat";
  page.styles = core::asset("web/chat/chat.css");
  page.content = core::render(core::asset("web/chat/chat.html"),
                              {core::raw("secure_hint", secure_hint_html(web.tls.fingerprint()))});
  page.script = std::string(upload_refusal_script()) + std::string(core::asset("web/chat/chat.js"));
  return build_page(request, web.uploads, page);
}

}  // namespace tarnwell::web

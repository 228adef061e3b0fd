#pragma once
// The chat page: partners, the open conversation and the composer. The page
// learns everything from the chat API; the server embeds nothing chat-specific.
#include <string>

#include "web/page_context.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::web {

std::string generate_chat_page(const http::FileServerHandler& request, const PageContext& web);

}  // namespace tarnwell::web

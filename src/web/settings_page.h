#pragma once
// The settings page: the port and the chat wipe for the local administrator,
// a notice for everyone else.
#include <string>

#include "web/page_context.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::web {

std::string generate_settings_page(const http::FileServerHandler& request, const PageContext& web);
void handle_settings_page(http::FileServerHandler& handler, const PageContext& web);  // GET /settings

}  // namespace tarnwell::web

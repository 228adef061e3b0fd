#pragma once
// The page that sends files to the shared folder.
#include <string>

#include "web/page_context.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::web {

std::string generate_send_page(const http::FileServerHandler& request, const PageContext& web);

}  // namespace tarnwell::web

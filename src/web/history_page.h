#pragma once
// Every file of the shared folder as a transfer, with counts and filters.
#include <string>

#include "web/page_context.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::web {

std::string generate_history_page(const http::FileServerHandler& request, const PageContext& web);

}  // namespace tarnwell::web

#pragma once
// The file manager of the shared folder; the page loads the listing itself.
#include <string>

#include "web/page_context.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::web {

std::string generate_files_page(const http::FileServerHandler& request, const PageContext& web);

}  // namespace tarnwell::web

#pragma once
// What TarnWell is and who made it.
#include <string>

#include "web/page_context.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::web {

std::string generate_about_page(const http::FileServerHandler& request, const PageContext& web);

}  // namespace tarnwell::web

#pragma once
// What TarnWell is and who made it.
#include <string>

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::web {

std::string generate_about_page(const http::FileServerHandler& request);

}  // namespace tarnwell::web

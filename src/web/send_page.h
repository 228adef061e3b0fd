#pragma once
// The page that sends files to the shared folder.
#include <string>

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::web {

std::string generate_send_page(const http::FileServerHandler& request);

}  // namespace tarnwell::web

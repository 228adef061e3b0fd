#pragma once
// Every file of the shared folder as a transfer, with counts and filters.
#include <string>

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::web {

std::string generate_history_page(const http::FileServerHandler& request);

}  // namespace tarnwell::web

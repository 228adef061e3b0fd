#pragma once
// The remote-access page: the setting, the tunnel instructions and the QR
// code of the public URL for the local administrator; a notice for everyone
// else.
#include <string>

#include "remote/remote_endpoints.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::remote {

std::string generate_remote_page(const http::FileServerHandler& request, const RemoteContext& remote);

}  // namespace tarnwell::remote

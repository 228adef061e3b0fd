#pragma once
// Endpoints of the upload permissions and the session list.
namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::access {

void handle_can_upload(http::FileServerHandler& request);         // GET /api/can-upload
void handle_admin_clients(http::FileServerHandler& request);      // GET /api/admin/clients
void handle_admin_permissions(http::FileServerHandler& request);  // POST /api/admin/permissions

}  // namespace tarnwell::access

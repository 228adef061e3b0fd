#pragma once
// Endpoints that report or change the access list.
namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::access {

void handle_check_auth(http::FileServerHandler& request);         // GET /api/check-auth
void handle_check_admin(http::FileServerHandler& request);        // GET /api/check-admin
void handle_pending_requests(http::FileServerHandler& request);   // GET /api/pending-requests
void handle_authorized_ips(http::FileServerHandler& request);     // GET /api/authorized-ips
// POST /api/approve-ip, /api/reject-ip and /api/remove-ip, told apart by path.
void handle_access_change(http::FileServerHandler& request);

}  // namespace tarnwell::access

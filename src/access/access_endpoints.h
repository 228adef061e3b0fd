#pragma once
// Endpoints that report or change the access list.
namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::access {

class AuthManager;
class SessionTracker;

// What the access endpoints act on.
struct AccessContext {
  AuthManager& auth;
  SessionTracker& sessions;
};

void handle_check_auth(http::FileServerHandler& request, const AccessContext& access);   // GET /api/check-auth
void handle_check_admin(http::FileServerHandler& request, const AccessContext& access);  // GET /api/check-admin
// GET /api/pending-requests
void handle_pending_requests(http::FileServerHandler& request, const AccessContext& access);
void handle_authorized_ips(http::FileServerHandler& request, const AccessContext& access);  // GET /api/authorized-ips
// POST /api/approve-ip, /api/reject-ip and /api/remove-ip, told apart by path.
void handle_access_change(http::FileServerHandler& request, const AccessContext& access);

}  // namespace tarnwell::access

/*
 * Connects HTTP requests to SessionTracker: one handler tells a client whether it may upload, one
 * lists the sessions, and one applies a permission update. Each makes a single tracker call and
 * sends the result as JSON.
 */
#include "access/permission_endpoints.h"

#include "access/session_tracker.h"
#include "http/file_server_handler.h"

namespace tarnwell::access {

namespace {
// Fingerprints and addresses picked on the client monitor: room for some
// four hundred of them.
constexpr std::size_t PERMISSIONS_BODY_LIMIT = 16 * 1024;
}  // namespace

void handle_can_upload(http::FileServerHandler& request, const AccessContext& access) {
  auto [allowed, reason] = access.sessions.can_upload(request.get_effective_client_ip(), request.user_agent());
  // A refusal is also sent with status 200; the client reads the outcome from can_upload and the
  // explanation from reason.
  request.send_json(200, {{"can_upload", allowed}, {"reason", reason}});
}

void handle_admin_clients(http::FileServerHandler& request, const AccessContext& access) {
  request.send_json(200, access.sessions.get_admin_snapshot());
}

void handle_admin_permissions(http::FileServerHandler& request, const AccessContext& access) {
  try {
    auto update = request.read_json_body(PERMISSIONS_BODY_LIMIT);
    // The access list goes along because only approved or local addresses can be put on the
    // download-only list. A BadUpdate thrown here ends in the 400 below.
    request.send_json(200, access.sessions.apply_admin_update(update, access.auth));
  } catch (const http::BodyRefused& e) {
    request.send_json(e.status, {{"success", false}, {"error", e.what()}});
  } catch (const std::exception& e) {
    request.send_json(400, {{"success", false}, {"error", e.what()}});
  }
}

}  // namespace tarnwell::access

#include "access/permission_endpoints.h"

#include "access/session_tracker.h"
#include "app/services.h"
#include "http/file_server_handler.h"

namespace tarnwell::access {

void handle_can_upload(http::FileServerHandler& request) {
  auto [allowed, reason] =
      request.services().session_tracker->can_upload(request.get_effective_client_ip(), request.user_agent());
  request.send_json(200, {{"can_upload", allowed}, {"reason", reason}});
}

void handle_admin_clients(http::FileServerHandler& request) {
  request.send_json(200, request.services().session_tracker->get_admin_snapshot());
}

void handle_admin_permissions(http::FileServerHandler& request) {
  try {
    auto update = request.read_json_body();
    auto& services = request.services();
    request.send_json(200, services.session_tracker->apply_admin_update(update, *services.auth_manager));
  } catch (const std::exception& e) {
    request.send_json(400, {{"success", false}, {"error", e.what()}});
  }
}

}  // namespace tarnwell::access

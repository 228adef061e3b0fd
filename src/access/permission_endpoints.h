#pragma once
// Endpoints of the upload permissions and the session list.
#include "access/access_endpoints.h"

namespace tarnwell::access {

void handle_can_upload(http::FileServerHandler& request, const AccessContext& access);     // GET /api/can-upload
void handle_admin_clients(http::FileServerHandler& request, const AccessContext& access);  // GET /api/admin/clients
// POST /api/admin/permissions
void handle_admin_permissions(http::FileServerHandler& request, const AccessContext& access);

}  // namespace tarnwell::access

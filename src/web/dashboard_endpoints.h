#pragma once
// The dashboard's endpoints: the QR image of a text and the summary figures.
#include "web/page_context.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::web {

void handle_qr_api(http::FileServerHandler& handler, const PageContext& web);     // GET /api/qr?url=
void handle_stats_api(http::FileServerHandler& handler, const PageContext& web);  // GET /api/stats

}  // namespace tarnwell::web

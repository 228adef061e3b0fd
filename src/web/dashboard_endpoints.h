#pragma once
// The dashboard's endpoints: the QR image of a text and the summary figures.

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::web {

void handle_qr_api(http::FileServerHandler& handler);     // GET /api/qr?url=
void handle_stats_api(http::FileServerHandler& handler);  // GET /api/stats

}  // namespace tarnwell::web

#pragma once
// The remote-access routes: the public status, the page, saving the setting
// and the ngrok token set-up.

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::remote {

void handle_remote_status(http::FileServerHandler& request);    // GET /api/remote-status
void handle_remote_page(http::FileServerHandler& request);      // GET /remote
void handle_remote_config(http::FileServerHandler& request);    // POST /api/remote-config
void handle_setup_ngrok_token(http::FileServerHandler& request);  // POST /api/setup-ngrok-token

}  // namespace tarnwell::remote

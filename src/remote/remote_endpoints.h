#pragma once
// The remote-access routes: the public status, the page, saving the setting
// and the ngrok token set-up.

namespace tarnwell::core {
class ConfigStore;
}

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::store {
class UploadManager;
}

namespace tarnwell::remote {

class RemoteAccess;

// What the remote-access routes act on: the stored setting, the port the
// local address is given with, and the shared folder of the page's sidebar.
struct RemoteContext {
  RemoteAccess& remote;
  const core::ConfigStore& config;
  const store::UploadManager& uploads;
};

void handle_remote_status(http::FileServerHandler& request, const RemoteContext& remote);  // GET /api/remote-status
void handle_remote_page(http::FileServerHandler& request, const RemoteContext& remote);    // GET /remote
void handle_remote_config(http::FileServerHandler& request, const RemoteContext& remote);  // POST /api/remote-config
// POST /api/setup-ngrok-token
void handle_setup_ngrok_token(http::FileServerHandler& request, const RemoteContext& remote);

}  // namespace tarnwell::remote

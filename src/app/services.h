#pragma once
// The process-wide service objects and stores, built once at start in the
// order their files are loaded. Request handlers and the window reach them
// through this bundle; tests build their own over temporary folders.
#include <chrono>
#include <filesystem>
#include <memory>

#include "http/tls_status.h"
#include "tools/tool_settings.h"

namespace tarnwell::access {
class AuthManager;
class SessionTracker;
}

namespace tarnwell::store {
class UploadManager;
}

namespace tarnwell::chat {
class ChatStore;
}

namespace tarnwell::remote {
class RemoteAccess;
}

namespace tarnwell::core {
class ConfigStore;
}

namespace tarnwell::app {

struct Services {
  std::unique_ptr<access::AuthManager> auth_manager;
  std::unique_ptr<access::SessionTracker> session_tracker;
  std::unique_ptr<store::UploadManager> upload_manager;
  std::unique_ptr<chat::ChatStore> chat_store;
  std::unique_ptr<remote::RemoteAccess> remote_access;
  std::unique_ptr<core::ConfigStore> config;
  tools::ToolSettings tools;
  // Set while the running server also answers HTTPS.
  std::unique_ptr<http::TlsStatus> tls = std::make_unique<http::TlsStatus>();

  Services();
  ~Services();
  Services(Services&&) noexcept;
  Services& operator=(Services&&) noexcept;
};

// Locates and loads every persistent store in start-up order, creates the
// shared, staging and chat media folders, and reads the configuration.
Services load_services();

}  // namespace tarnwell::app

#include "app/services.h"

#include <filesystem>

#include "access/auth_manager.h"
#include "access/session_tracker.h"
#include "app/config_store.h"
#include "app/data_paths.h"

namespace tarnwell::app {

Services::Services() = default;
Services::~Services() = default;
Services::Services(Services&&) noexcept = default;
Services& Services::operator=(Services&&) noexcept = default;

Services load_services() {
  Services s;
  s.auth_manager = std::make_unique<access::AuthManager>(persistent_file_with_legacy(AUTH_FILE));
  s.session_tracker = std::make_unique<access::SessionTracker>(persistent_file_with_legacy(PERMISSIONS_FILE));
  ensure_upload_dirs();
  auto config_file = persistent_file_with_legacy(CONFIG_FILE);
  for (auto name : {REMOTE_ACCESS_FILE, FILE_COMMENTS_FILE, CHAT_MESSAGES_FILE, CHAT_ALIASES_FILE})
    persistent_file_with_legacy(name);
  std::filesystem::create_directories(chat_media_dir());
  s.config = std::make_unique<ConfigStore>(config_file);
  return s;
}

}  // namespace tarnwell::app

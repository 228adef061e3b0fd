#include "app/services.h"

#include <filesystem>

#include "access/auth_manager.h"
#include "access/session_tracker.h"
#include "app/config_store.h"
#include "app/data_paths.h"
#include "chat/chat_store.h"
#include "remote/remote_access.h"
#include "store/file_comments.h"
#include "store/upload_manager.h"

namespace tarnwell::app {

Services::Services() = default;
Services::~Services() = default;
Services::Services(Services&&) noexcept = default;
Services& Services::operator=(Services&&) noexcept = default;

Services load_services() {
  Services s;
  s.auth_manager = std::make_unique<access::AuthManager>(persistent_file_with_legacy(AUTH_FILE));
  s.session_tracker = std::make_unique<access::SessionTracker>(persistent_file_with_legacy(PERMISSIONS_FILE));
  s.upload_manager = std::make_unique<store::UploadManager>(upload_dir(), temp_dir());
  auto config_file = persistent_file_with_legacy(CONFIG_FILE);
  auto remote_file = persistent_file_with_legacy(REMOTE_ACCESS_FILE);
  auto comments_file = persistent_file_with_legacy(FILE_COMMENTS_FILE);
  auto messages_file = persistent_file_with_legacy(CHAT_MESSAGES_FILE);
  auto aliases_file = persistent_file_with_legacy(CHAT_ALIASES_FILE);
  s.remote_access = std::make_unique<remote::RemoteAccess>(remote_file);
  store::load_file_comments(comments_file);
  // Messages, then aliases, then the media folder.
  s.chat_store = std::make_unique<chat::ChatStore>(messages_file, aliases_file, chat_media_dir());
  s.config = std::make_unique<ConfigStore>(config_file);
  return s;
}

}  // namespace tarnwell::app

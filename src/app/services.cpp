#include "app/services.h"

#include <filesystem>

#include "access/auth_manager.h"
#include "access/session_tracker.h"
#include "chat/chat_store.h"
#include "core/app_log.h"
#include "core/config_store.h"
#include "core/data_paths.h"
#include "core/private_folder.h"
#include "remote/remote_access.h"
#include "store/file_comments.h"
#include "store/upload_manager.h"

namespace tarnwell::app {

// The special members are defined here, where the service types are complete, since the header
// only forward-declares them and unique_ptr needs the full type to delete.
Services::Services() = default;
// The upload manager goes first: its expiry thread reads the configuration.
Services::~Services() { upload_manager.reset(); }
Services::Services(Services&&) noexcept = default;
// Members are assigned in declaration order, so the old upload manager is destroyed before the old
// configuration its thread reads.
Services& Services::operator=(Services&&) noexcept = default;

Services load_services() {
  Services s;
  // What an older start left open to other users is closed before anything
  // is read from it.
  if (std::string line = core::private_folder_line(core::make_folder_private(core::get_data_dir(), core::data_folder_entries())); !line.empty())
    core::log_line(core::LogLevel::info, line);
  s.auth_manager = std::make_unique<access::AuthManager>(core::persistent_file_with_legacy(core::AUTH_FILE));
  s.session_tracker =
      std::make_unique<access::SessionTracker>(core::persistent_file_with_legacy(core::PERMISSIONS_FILE));
  s.upload_manager = std::make_unique<store::UploadManager>(core::upload_dir(), core::temp_dir());
  auto config_file = core::persistent_file_with_legacy(core::CONFIG_FILE);
  auto remote_file = core::persistent_file_with_legacy(core::REMOTE_ACCESS_FILE);
  auto comments_file = core::persistent_file_with_legacy(core::FILE_COMMENTS_FILE);
  auto messages_file = core::persistent_file_with_legacy(core::CHAT_MESSAGES_FILE);
  auto aliases_file = core::persistent_file_with_legacy(core::CHAT_ALIASES_FILE);
  s.remote_access = std::make_unique<remote::RemoteAccess>(remote_file);
  store::load_file_comments(comments_file);
  // Messages, then aliases, then the media folder.
  s.chat_store = std::make_unique<chat::ChatStore>(messages_file, aliases_file, core::chat_media_dir());
  s.config = std::make_unique<core::ConfigStore>(config_file);
  // Unfinished uploads are removed at start and every hour after.
  s.upload_manager->start_staging_expiry([config = s.config.get()] { return config->staging_max_age_hours(); });
  return s;
}

}  // namespace tarnwell::app

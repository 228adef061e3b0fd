/*
 * Keeps the process's one UploadManager, builds it on first use and again when its surroundings
 * change, loading the file comments each time. Both public functions take the lock before
 * build_locked(), which relies on it.
 */
#include <cstdlib>
#include <mutex>
#include <string>

#include "app/data_paths.h"
#include "store/file_comments.h"
#include "store/store_endpoints.h"
#include "store/upload_manager.h"

namespace tarnwell::store {

namespace {

std::mutex instance_lock;
std::shared_ptr<UploadManager> instance;  // guarded by instance_lock
std::string built_for_appdata;

std::shared_ptr<UploadManager> build_locked() {
  auto dir = app::upload_dir();
  const char* appdata = std::getenv("APPDATA");
  std::string appdata_text = appdata ? appdata : "";
  // An unset APPDATA counts the same as an empty one.
  if (!instance || instance->upload_dir() != dir || built_for_appdata != appdata_text) {
    built_for_appdata = appdata_text;
    instance = std::make_shared<UploadManager>(dir, app::temp_dir());
    load_file_comments(app::persistent_file_with_legacy(app::FILE_COMMENTS_FILE));
  }
  return instance;
}

}  // namespace

void load_shared_folder() {
  std::lock_guard lock(instance_lock);
  // Forces a rebuild even when nothing changed. Callers still holding the old manager keep it
  // alive.
  instance.reset();
  build_locked();
}

std::shared_ptr<UploadManager> upload_manager() {
  std::lock_guard lock(instance_lock);
  return build_locked();
}

}  // namespace tarnwell::store

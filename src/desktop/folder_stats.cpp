/*
 * Adds up one listing in a single pass, so count and size describe the same files; none gives
 * zeros.
 */
#include "desktop/folder_stats.h"

#include "store/upload_manager.h"

namespace tarnwell::desktop {

FolderStats count_listed_files(const store::UploadManager& manager) {
  FolderStats stats;
  for (const auto& file : manager.get_uploaded_files()) {
    ++stats.file_count;
    stats.total_size += file.size;
  }
  return stats;
}

}  // namespace tarnwell::desktop

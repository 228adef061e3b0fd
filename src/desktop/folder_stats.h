#pragma once
// File count and total size of the shared folder, over the same files its
// listing shows.
#include <cstdint>

namespace tarnwell::store {
class UploadManager;
}

namespace tarnwell::desktop {

struct FolderStats {
  std::uint64_t file_count = 0;
  std::uint64_t total_size = 0;
};

// Throws when the folder cannot be listed.
FolderStats count_listed_files(const store::UploadManager& manager);

}  // namespace tarnwell::desktop

#pragma once
// File count and total size of the shared folder as its listing shows it:
// regular files at the top level (links to files count), not hidden, not
// ending in ".tmp".
#include <cstdint>
#include <filesystem>

namespace tarnwell::desktop {

struct FolderStats {
  std::uint64_t file_count = 0;
  std::uint64_t total_size = 0;
};

// A missing folder gives 0 files of 0 bytes; an entry that cannot be examined
// is skipped. Throws std::filesystem::filesystem_error when the folder cannot
// be enumerated.
FolderStats count_listed_files(const std::filesystem::path& folder);

}  // namespace tarnwell::desktop

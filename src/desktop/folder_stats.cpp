#include "desktop/folder_stats.h"

#include <string>

namespace tarnwell::desktop {

namespace fs = std::filesystem;

FolderStats count_listed_files(const fs::path& folder) {
  FolderStats stats;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return stats;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) continue;
    std::error_code entry_ec;
    if (!entry.is_regular_file(entry_ec)) continue;  // follows links
    const std::uintmax_t size = entry.file_size(entry_ec);
    if (entry_ec) continue;
    ++stats.file_count;
    stats.total_size += size;
  }
  return stats;
}

}  // namespace tarnwell::desktop

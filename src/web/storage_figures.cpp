/*
 * Turns the sizes of the listed files and the capacity of their volume into display texts and a
 * percentage. Both get_storage_statistics overloads meet in figures_or_fallback, which sums the
 * sizes, queries the disk and hands plain numbers to storage_figures, the part that needs no disk.
 */
#include "web/storage_figures.h"

#include <sys/statvfs.h>

#include <cmath>

#include "core/app_log.h"
#include "store/size_format.h"
#include "store/upload_manager.h"

namespace tarnwell::web {

std::string human_size(std::uint64_t bytes) { return store::scaled_size(bytes, 1, "TB"); }

StorageFigures storage_figures(std::uint64_t folder_bytes, std::optional<std::uint64_t> capacity) {
  StorageFigures f;
  f.used = human_size(folder_bytes);
  if (!capacity) {
    f.total = "Unknown";
    return f;
  }
  f.total = human_size(*capacity);
  f.capacity_bytes = *capacity;
  // Keeps a capacity of zero out of the division; percent then stays 0.
  if (*capacity > 0) {
    // nearbyint rounds halves to the even neighbour in the default rounding mode.
    double percent = std::nearbyint(static_cast<double>(folder_bytes) / static_cast<double>(*capacity) * 100.0);
    // Compared as a double before the cast, so even a huge ratio on a tiny volume ends at 100
    // without overflowing int.
    f.percent = percent >= 100.0 ? 100 : static_cast<int>(percent);
  }
  return f;
}

namespace {

StorageFigures figures_or_fallback(const store::UploadManager& uploads, const std::vector<store::ListedFile>* listing) {
  try {
    std::vector<store::ListedFile> own;
    if (!listing) own = uploads.get_uploaded_files();
    std::uint64_t folder = 0;
    for (const auto& file : listing ? *listing : own) folder += file.size;
    std::optional<std::uint64_t> capacity;
    struct statvfs vfs {};
    // f_blocks counts units of f_frsize, and both are widened before multiplying so the product is
    // not cut to 32 bits. A failed call leaves capacity empty, which shows as "Unknown".
    if (::statvfs(uploads.upload_dir().c_str(), &vfs) == 0)
      capacity = static_cast<std::uint64_t>(vfs.f_blocks) * static_cast<std::uint64_t>(vfs.f_frsize);
    return storage_figures(folder, capacity);
  } catch (const std::exception& e) {
    core::print_line(std::string("Error getting storage statistics: ") + e.what());
    return {"0 B", "Unknown", 0};
  }
}

}  // namespace

StorageFigures get_storage_statistics(const store::UploadManager& uploads) {
  return figures_or_fallback(uploads, nullptr);
}

StorageFigures get_storage_statistics(const store::UploadManager& uploads,
                                      const std::vector<store::ListedFile>& listing) {
  return figures_or_fallback(uploads, &listing);
}

}  // namespace tarnwell::web

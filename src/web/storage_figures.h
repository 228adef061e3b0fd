#pragma once
// The sidebar's storage figures: what the shared folder holds against the
// capacity of the disk it lives on.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/upload_manager.h"

namespace tarnwell::web {

// One decimal and a unit in steps of 1024, from B up to TB: "0.0 B", "1.5 KB",
// "1024.0 TB".
std::string human_size(std::uint64_t bytes);

struct StorageFigures {
  std::string used;
  std::string total;  // or "Unknown"
  int percent = 0;    // 0 to 100
  std::uint64_t capacity_bytes = 0;  // the volume's capacity, 0 when unknown
};

// From the folder's total and the volume's capacity (nullopt when the disk
// query failed): the percent rounds halves to even and stops at 100.
StorageFigures storage_figures(std::uint64_t folder_bytes, std::optional<std::uint64_t> capacity);

// Lists the folder and asks the disk once; never throws.
StorageFigures get_storage_statistics(const store::UploadManager& uploads);
// The same from a listing the caller already has.
StorageFigures get_storage_statistics(const store::UploadManager& uploads,
                                      const std::vector<store::ListedFile>& listing);

}  // namespace tarnwell::web

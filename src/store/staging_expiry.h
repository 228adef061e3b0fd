#pragma once
// The removal of uploads that were never finished: chunk folders in the
// staging folder that nothing has touched for a while.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tarnwell::store {

struct ExpiredUpload {
  std::string folder;  // chunk_{id}
  std::uint64_t bytes = 0;
};

// Removes every chunk folder of `staging_dir` whose folder and entries are all
// older than `max_age` at `now`, except those `in_use` names, and logs each
// removal once with its size.
std::vector<ExpiredUpload> expire_staging(const std::filesystem::path& staging_dir, std::chrono::seconds max_age,
                                          std::time_t now,
                                          const std::function<bool(const std::string& folder)>& in_use = {});

// The age limit of `hours` (a positive number of hours, fractions allowed;
// anything else counts as 24).
std::chrono::seconds staging_max_age(double hours);

}  // namespace tarnwell::store

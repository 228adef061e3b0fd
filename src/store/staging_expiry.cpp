/*
 * Removes chunk folders that have sat idle in the staging folder, and turns a number of hours into
 * the age limit for that. Candidate names are collected first, then each folder is judged by its
 * newest use and the caller's in_use check. A failed removal is logged and does not stop the rest.
 */
#include "store/staging_expiry.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <system_error>
#include <cstdio>

#include "core/app_log.h"
#include "core/text.h"
#include "store/chunk_folder.h"
#include "store/size_format.h"

namespace tarnwell::store {

namespace fs = std::filesystem;

namespace {
// Whole hours print without decimals, others with two: 86400 s gives "24", 5400 s gives "1.50".
std::string hours_text(std::chrono::seconds age) {
  double hours = static_cast<double>(age.count()) / 3600.0;
  char text[32];
  std::snprintf(text, sizeof text, hours == std::floor(hours) ? "%.0f" : "%.2f", hours);
  return text;
}
}  // namespace

std::chrono::seconds staging_max_age(double hours) {
  // The negated test also catches NaN. The cap of 1e6 hours keeps the product at 3.6e9 seconds,
  // well inside 64 bits.
  if (!(hours > 0) || !std::isfinite(hours)) hours = 24;
  return std::chrono::seconds(static_cast<std::int64_t>(std::llround(std::min(hours, 1e6) * 3600.0)));
}

std::vector<ExpiredUpload> expire_staging(const fs::path& staging_dir, std::chrono::seconds max_age, std::time_t now,
                                          const std::function<bool(const std::string&)>& in_use) {
  std::vector<ExpiredUpload> removed;
  remove_gone_folders(staging_dir);
  // Collected before the removals below, so that they do not change the listing under readdir.
  std::vector<std::string> folders;
  if (DIR* dir = ::opendir(staging_dir.c_str())) {
    while (struct dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 6 && name.compare(0, 6, "chunk_") == 0) folders.push_back(name);
    }
    ::closedir(dir);
  }
  for (const auto& name : folders) {
    fs::path folder = staging_dir / name;
    struct stat st {};
    // lstat does not follow links, so a symlink with a matching name is skipped.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    FolderUse use = folder_use(folder);
    if (now - use.newest < max_age.count()) continue;
    if (in_use && in_use(name)) continue;
    // Read before the removal, since the announcement goes with the folder.
    auto announced = read_announcement(folder);
    if (!remove_chunk_folder(staging_dir, folder)) {
      core::print_line("Error removing unfinished upload " + core::escape_control(name) + ": " +
                       std::error_code(errno, std::generic_category()).message());
      continue;
    }
    // The record of a finished upload goes without a word.
    if (announced && announced->joined) continue;
    core::print_line("🧹 Removed unfinished upload " + core::escape_control(name) + " (" + human_size(use.bytes) +
                     "), untouched for more than " + hours_text(max_age) + " hours");
    removed.push_back({name, use.bytes});
  }
  return removed;
}

}  // namespace tarnwell::store

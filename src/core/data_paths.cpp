/*
 * Works out where the program's files live and creates the folders it needs. The data and shared
 * folders are computed on each call, an override first and a default after it, while the program
 * folder is looked up once and cached. Overrides and cache are shared state behind mutexes. A
 * setter changes only later calls, so it has to run before anyone keeps a path. persistent_file
 * links the two sides by bringing an older copy of a file into the data folder.
 */
#include "core/data_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace tarnwell::core {
namespace fs = std::filesystem;

namespace {
std::mutex program_dir_lock;
fs::path program_dir_value;
// The folders the command line chose for this run, empty for the defaults.
std::mutex override_lock;
fs::path data_dir_override;
fs::path upload_dir_override;

constexpr mode_t PRIVATE_FOLDER_MODE = 0700;

// Where an installed program keeps its resources, relative to the prefix.
constexpr std::string_view INSTALLED_RESOURCES = "share/tarnwell";

fs::path find_program_dir() {
  std::error_code ec;
  // The link names the running executable wherever it was started from; if it cannot be read, the
  // working directory stands in.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  fs::path dir = exe.parent_path();
  // With the executable in /usr/bin this gives /usr/share/tarnwell if that folder exists,
  // otherwise /usr/bin.
  if (dir.filename() == "bin") {
    fs::path installed = dir.parent_path() / INSTALLED_RESOURCES;
    if (fs::is_directory(installed, ec)) return installed;
  }
  return dir;
}
}  // namespace

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

fs::path data_dir_path() {
  {
    std::lock_guard guard(override_lock);
    if (!data_dir_override.empty()) return data_dir_override;
  }
  const char* appdata = std::getenv("APPDATA");
  fs::path base = (appdata && *appdata) ? fs::path(appdata) : home_dir();
  return base / APP_NAME;
}

fs::path get_data_dir() {
  fs::path dir = data_dir_path();
  // Only its owner may look inside; missing parents get the usual modes.
  std::error_code ec;
  // A folder that already exists is returned with its mode unchanged.
  if (fs::is_directory(dir, ec)) return dir;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path());  // throws when it cannot be created
  // EEXIST is let through because another process may have made the folder since the check above;
  // the next check still rejects a plain file of that name.
  if (::mkdir(dir.c_str(), PRIVATE_FOLDER_MODE) != 0 && errno != EEXIST)
    throw fs::filesystem_error("cannot create the data folder", dir, std::error_code(errno, std::generic_category()));
  if (!fs::is_directory(dir, ec))
    throw fs::filesystem_error("cannot create the data folder", dir, std::make_error_code(std::errc::not_a_directory));
  return dir;
}

fs::path program_dir() {
  std::lock_guard guard(program_dir_lock);
  if (program_dir_value.empty()) program_dir_value = find_program_dir();
  return program_dir_value;
}

void set_program_dir(fs::path dir) {
  std::lock_guard guard(program_dir_lock);
  // An empty path makes the next program_dir call search again.
  program_dir_value = std::move(dir);
}

fs::path resource_path(std::string_view relative_path) { return program_dir() / relative_path; }

fs::path persistent_file(std::string_view name, const fs::path& legacy) {
  fs::path target = get_data_dir() / name;
  std::error_code ec;
  // A file already in the data folder wins, so later changes to the legacy file are not picked up.
  if (!fs::exists(target, ec) && !legacy.empty() && fs::is_regular_file(legacy, ec)) {
    // The copy keeps contents, times and its owner's permission bits (others
    // get none, as everywhere in the data folder); any failure leaves no file behind.
    if (fs::copy_file(legacy, target, fs::copy_options::skip_existing, ec)) {
      // The mask turns 0644 into 0600 and 0755 into 0700.
      fs::permissions(target, fs::status(legacy, ec).permissions() & fs::perms::owner_all, ec);
      fs::last_write_time(target, fs::last_write_time(legacy, ec), ec);
    } else if (ec) {
      // Without an error, a false result means the target appeared in the meantime, and that file
      // must stay.
      fs::remove(target, ec);
    }
  }
  return target;
}

fs::path persistent_file_with_legacy(std::string_view name) { return persistent_file(name, program_dir() / name); }

void set_data_dir(fs::path dir) {
  std::lock_guard guard(override_lock);
  data_dir_override = std::move(dir);
}

fs::path upload_dir() {
  {
    std::lock_guard guard(override_lock);
    if (!upload_dir_override.empty()) return upload_dir_override;
  }
  return home_dir() / "Downloads" / "ServerUploads";
}

void set_upload_dir(fs::path dir) {
  std::lock_guard guard(override_lock);
  upload_dir_override = std::move(dir);
}

// Follows an override: /srv/share gives /srv/share/.temp.
fs::path temp_dir() { return upload_dir() / ".temp"; }
fs::path chat_media_dir() { return upload_dir() / "MMedia"; }
fs::path sound_dir() { return program_dir() / "sound"; }

void ensure_upload_dirs() {
  fs::create_directories(upload_dir());
  fs::create_directories(temp_dir());
}

}  // namespace tarnwell::core

/*
 * Lists, serves, deletes and edits the files of one shared folder, and clears stale chunk folders
 * on a background thread. A name from a request goes through one of two checks, checked_file or
 * _resolve_upload_path, which resolve links and compare the result with root_, the prefix the
 * constructor sets. The folder operations take no lock: they lean on link, rename and unlink being
 * single steps, and report a file that vanished meanwhile as not found. The expiry sweep does
 * share state with chunk handling, so it runs under chunks_lock_, while expiry_lock_ guards only
 * the stop flag that the destructor sets.
 */
#include "store/upload_manager.h"
#include "core/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <cstdlib>

#include "core/app_log.h"
#include "core/atomic_file.h"
#include "core/data_paths.h"
#include "core/file_sync.h"
#include "core/text_codec.h"
#include "http/mime_types.h"
#include "store/file_names.h"
#include "store/free_space.h"
#include "store/size_format.h"
#include "store/staged_file.h"
#include "store/staging_expiry.h"

namespace tarnwell::store {

namespace fs = std::filesystem;

// An unset variable reads as "0", which is off, as is any word outside the four. The constructor
// asks once, so a later change of the environment has no effect on a manager already built.
bool verbose_chunk_logs_from_env() {
  const char* value = std::getenv("UPLOAD_VERBOSE_CHUNK_LOGS");
  std::string text = core::to_lower(core::trim(value ? value : "0"));
  return text == "1" || text == "true" || text == "yes" || text == "on";
}

std::string_view download_content_type(std::string_view name) {
  return http::content_type_for_extension(extension_of(name));
}

// upload_dir_ is declared before temp_dir_ and so is initialised first, which the default staging
// path built from it depends on. Swapping the two declarations in the class would read an unbuilt
// path.
UploadManager::UploadManager(fs::path upload_dir, fs::path temp_dir, std::uint64_t max_file_size,
                             std::uint64_t chunk_size)
    : upload_dir_(upload_dir.empty() ? core::upload_dir() : std::move(upload_dir)),
      temp_dir_(temp_dir.empty() ? upload_dir_ / ".temp" : std::move(temp_dir)),
      max_file_size_(max_file_size ? max_file_size : DEFAULT_MAX_FILE_SIZE),
      chunk_size_(chunk_size ? chunk_size : DEFAULT_CHUNK_SIZE),
      verbose_chunk_logs_(verbose_chunk_logs_from_env()),
      space_reserve_(SPACE_RESERVE) {
  // The folders are made before canonical is called, because canonical fails on a path that does
  // not exist. A failure here throws, and no manager comes into being.
  fs::create_directories(upload_dir_);
  fs::create_directories(temp_dir_);
  root_ = fs::canonical(upload_dir_).string();
  // The trailing separator keeps sibling folders out of the prefix test: with root_ "/srv/up/",
  // the path "/srv/up2/a" does not match, though it would match "/srv/up".
  if (root_.empty() || root_.back() != '/') root_ += '/';
}

// The thread uses this object's members, so it has to end before they are destroyed. A sweep
// already running is finished first, and the destructor waits for it.
UploadManager::~UploadManager() {
  {
    // The flag is set under the lock the thread holds when it tests it, so the wake-up cannot fall
    // between that test and the start of its wait.
    std::lock_guard guard(expiry_lock_);
    stopping_ = true;
  }
  expiry_wake_.notify_all();
  if (expiry_thread_.joinable()) expiry_thread_.join();
}

// ---- unfinished uploads ----------------------------------------------------

std::size_t UploadManager::expire_staged_uploads(std::chrono::seconds max_age) {
  // Held for the whole sweep, so a join, a chunk or a start that registers under this lock cannot
  // slip in between the test of its id and the removal of its folder.
  std::lock_guard guard(chunks_lock_);
  auto removed = expire_staging(temp_dir_, max_age, ::time(nullptr), [this](const std::string& folder) {
    // Turns "chunk_ab12" into "ab12", the key the three containers use. A folder for which this
    // returns true is in use and stays, whatever its age. The names passed in must carry the
    // six-character prefix, since substr throws on anything shorter than that.
    std::string id = folder.substr(6);  // "chunk_" + id
    return joining_.contains(id) || arrivals_.contains(id) || starting_.contains(id);
  });
  return removed.size();
}

// A second call does nothing while the thread exists, so the age function given first stays in
// force. The first sweep runs at once, not after an hour.
void UploadManager::start_staging_expiry(std::function<double()> max_age_hours) {
  if (expiry_thread_.joinable()) return;
  // The thread takes no signals: the program's own way of stopping on them
  // stays the only one. It inherits the mask in force while it is made.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  // Puts the caller's signal mask back on every way out, including when the thread cannot be
  // created and its constructor throws.
  struct Restore {
    sigset_t& mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{before};
  expiry_thread_ = std::thread([this, max_age_hours = std::move(max_age_hours)] {
    std::unique_lock guard(expiry_lock_);
    while (!stopping_) {
      // The sweep runs without expiry_lock_, so the destructor can set the flag meanwhile instead
      // of blocking on disk work.
      guard.unlock();
      try {
        // The age is asked for anew at each run, so a changed setting counts from the next sweep.
        // An exception is logged and the loop goes on; left uncaught in a thread, it would end the
        // process.
        expire_staged_uploads(staging_max_age(max_age_hours()));
      } catch (const std::exception& e) {
        core::print_line(std::string("Error removing unfinished uploads: ") + core::escape_control(e.what()));
      }
      guard.lock();
      expiry_wake_.wait_for(guard, std::chrono::hours(1), [this] { return stopping_; });
    }
  });
}

std::optional<std::uint64_t> UploadManager::free_for_uploads() const {
  auto usable = usable_space(temp_dir_, space_reserve_);
  if (!usable) return std::nullopt;
  std::uint64_t promised = promised_.outstanding();
  // The sizes are unsigned, so the subtraction is guarded: 100 usable with 130 promised gives 0,
  // not a huge wrapped number.
  return *usable > promised ? *usable - promised : 0;
}

std::string UploadManager::human_size(std::uint64_t bytes) { return store::human_size(bytes); }
std::string_view UploadManager::get_file_type(std::string_view name) { return file_type(name); }

// ---- listing -------------------------------------------------------------

namespace {

// Year first and zero-padded, so that comparing two of these texts as strings orders them by time;
// the listing's sort relies on it.
std::string local_time_text(time_t t) {
  struct tm parts {};
  localtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

}  // namespace

std::vector<ListedFile> UploadManager::get_uploaded_files() const {
  std::vector<ListedFile> files;
  DIR* dir = ::opendir(upload_dir_.c_str());
  if (!dir) {
    if (errno != ENOENT) core::print_line(std::string("Error listing files: ") + std::strerror(errno));
    return files;
  }
  int dfd = ::dirfd(dir);
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // therefore cleared before the loop and again after calls that may have set it.
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!is_listed_name(name)) continue;
    // Entries that are plainly not files or links need no status lookup.
    if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
    // Flags of 0 follow links, so a link to a regular file is listed with the size and time of its
    // target, under the link's own name.
    struct stat st {};
    if (::fstatat(dfd, entry->d_name, &st, 0) != 0) {
      // A link that leads nowhere, or a file removed meanwhile, is no file.
      if (errno != ENOENT)
        core::print_line("Error reading file " + core::escape_control(name) + ": " + std::strerror(errno));
      errno = 0;
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    files.push_back(ListedFile{std::string(name), static_cast<std::uint64_t>(st.st_size),
                               local_time_text(st.st_mtim.tv_sec), file_type(name)});
    errno = 0;
  }
  if (errno != 0) {
    core::print_line(std::string("Error listing files: ") + std::strerror(errno));
    ::closedir(dir);
    // A listing that broke off is dropped whole, so callers do not take part of the folder for all
    // of it.
    return {};
  }
  ::closedir(dir);
  // Times have whole seconds only; files of the same second keep the order the directory gave
  // them.
  std::stable_sort(files.begin(), files.end(),
                   [](const ListedFile& a, const ListedFile& b) { return a.time > b.time; });
  return files;
}

nlohmann::ordered_json UploadManager::listing_record(const ListedFile& file) {
  nlohmann::ordered_json record;
  record["name"] = file.name;
  record["size"] = file.size;
  record["size_human"] = store::human_size(file.size);
  record["time"] = file.time;
  record["type"] = file.type;
  return record;
}

nlohmann::ordered_json UploadManager::get_stats() const { return get_stats(get_uploaded_files()); }

nlohmann::ordered_json UploadManager::get_stats(const std::vector<ListedFile>& files) const {
  std::uint64_t total = 0;
  nlohmann::ordered_json counts = nlohmann::ordered_json::object();
  for (const auto& f : files) {
    total += f.size;
    std::string type(f.type);
    // A type seen for the first time starts from 0. Types a, b, a give {"a": 2, "b": 1}, in order
    // of first appearance because the object is an ordered one.
    counts[type] = counts.value(type, 0) + 1;
  }
  nlohmann::ordered_json stats;
  stats["total_files"] = files.size();
  stats["total_size"] = total;
  stats["total_size_human"] = store::human_size(total);
  stats["type_counts"] = counts;
  stats["upload_dir"] = upload_dir_.string();
  return stats;
}

// ---- names from requests -----------------------------------------------------

bool UploadManager::inside_folder(const fs::path& resolved) const {
  // The length must exceed the prefix, so the folder itself does not count as inside. The path has
  // to be resolved already: this compares text and would not see through ".." or a link.
  const std::string& text = resolved.native();
  return text.size() > root_.size() && text.compare(0, root_.size(), root_) == 0;
}

std::optional<fs::path> UploadManager::checked_file(std::string_view name, std::string& error) const {
  if (name.empty()) {
    error = "File not found";
    return std::nullopt;
  }
  if (!is_plain_name(name)) {
    error = "Access denied";
    return std::nullopt;
  }
  fs::path path = upload_dir_ / std::string(name);
  // Resolving follows links, so a link inside the folder that leads out of it is caught by the
  // prefix test below. The buffer comes from malloc and is released with free.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) {
    if (errno == ENOENT || errno == ENOTDIR) {
      error = "File not found";
    } else {
      error = std::strerror(errno);
    }
    return std::nullopt;
  }
  fs::path resolved(real);
  std::free(real);
  if (!inside_folder(resolved)) {
    error = "Access denied";
    return std::nullopt;
  }
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "File not found";
    return std::nullopt;
  }
  // The unresolved path is returned on purpose: deletion must unlink the entry in the folder, not
  // the file a link leads to.
  return path;
}

DownloadTarget UploadManager::download_file(std::string_view name) const {
  DownloadTarget target;
  try {
    target.path = checked_file(name, target.error);
    if (target.path) target.content_type = download_content_type(name);
  } catch (const std::exception& e) {
    core::print_line(std::string("Download error: ") + core::escape_control(e.what()));
    // Clears a path set before the exception, so that a target never carries both a path and an
    // error.
    target.path.reset();
    target.error = e.what();
  }
  return target;
}

std::pair<bool, std::string> UploadManager::delete_file(std::string_view name) const {
  try {
    std::string error;
    auto path = checked_file(name, error);
    if (!path) return {false, error};
    // A link is removed itself; what it leads to stays.
    if (::unlink(path->c_str()) != 0) {
      // The file can vanish between the check and the unlink, for instance through a second
      // delete; that is answered like a missing file and not logged as an error.
      if (errno == ENOENT) return {false, "File not found"};
      throw SystemError("Cannot delete " + std::string(name), errno);
    }
    return {true, "File deleted successfully"};
  } catch (const std::exception& e) {
    core::print_line(std::string("Delete error: ") + core::escape_control(e.what()));
    return {false, e.what()};
  }
}

// ---- the text editor -------------------------------------------------------

std::optional<fs::path> UploadManager::_resolve_upload_path(std::string_view name,
                                                            std::string& error) const {
  auto trimmed = core::trim(name);
  if (trimmed.empty()) {
    error = "Filename is required";
    return std::nullopt;
  }
  if (trimmed.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    error = "Invalid filename";
    return std::nullopt;
  }
  fs::path path = upload_dir_ / std::string(trimmed);
  // Unlike realpath, this accepts a last part that does not exist yet, which creating a file
  // needs. A name of "." or ".." resolves to the folder or its parent and is refused below.
  fs::path resolved = fs::weakly_canonical(path);
  if (!inside_folder(resolved)) {
    error = "Access denied";
    return std::nullopt;
  }
  // The resolved path goes back, so saving through a link replaces the file it leads to and leaves
  // the link in place.
  return resolved;
}

namespace {

bool is_txt_name(std::string_view name) {
  return name.size() >= 4 && core::to_lower(name.substr(name.size() - 4)) == ".txt";
}

}  // namespace

std::pair<bool, std::string> UploadManager::create_text_file(std::string_view name,
                                                             std::string_view content) const {
  try {
    std::string error;
    auto path = _resolve_upload_path(name, error);
    if (!path) return {false, error};
    if (!is_txt_name(name)) return {false, "Only .txt files are allowed"};
    // Written whole in the staging folder, then linked under the name only if
    // that name is still free, so a failed write leaves nothing behind.
    StagedFile staged(temp_dir_);
    staged.write(content);
    if (!staged.publish_as(*path)) return {false, "File already exists"};
    return {true, "Text file created"};
  } catch (const std::exception& e) {
    core::print_line(std::string("Create text file error: ") + core::escape_control(e.what()));
    return {false, e.what()};
  }
}

std::pair<std::optional<std::string>, std::string> UploadManager::read_text_file(
    std::string_view name, std::uint64_t limit) const {
  try {
    std::string error;
    auto path = _resolve_upload_path(name, error);
    if (!path) return {std::nullopt, error};
    if (!is_txt_name(name)) return {std::nullopt, "Only .txt files are allowed"};
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {std::nullopt, "File not found"};
    // Checked before reading, so an oversized file is not loaded into memory just to be refused.
    if (static_cast<std::uint64_t>(st.st_size) > limit)
      return {std::nullopt, "File is too large for editor (max " + std::to_string(limit) + " bytes)"};
    std::string bytes;
    if (!core::read_whole_file(*path, bytes)) throw SystemError("Cannot read " + std::string(name), errno);
    // Checked again on the bytes actually read, as the file may have grown since its status was
    // taken.
    if (bytes.size() > limit)
      return {std::nullopt, "File is too large for editor (max " + std::to_string(limit) + " bytes)"};
    // An empty file gives an empty string, not nullopt; callers tell failure by the missing value.
    // Invalid UTF-8 is replaced, so the text may differ from the bytes on the disk.
    return {core::normalize_newlines(core::utf8_replace_invalid(bytes)), ""};
  } catch (const std::exception& e) {
    core::print_line(std::string("Read text file error: ") + core::escape_control(e.what()));
    return {std::nullopt, e.what()};
  }
}

std::pair<bool, std::string> UploadManager::save_text_file(std::string_view name, std::string_view content,
                                                           std::uint64_t limit) const {
  try {
    std::string error;
    auto path = _resolve_upload_path(name, error);
    if (!path) return {false, error};
    if (!is_txt_name(name)) return {false, "Only .txt files are allowed"};
    struct stat st {};
    // Saving only replaces an existing file. The status is kept because its permission bits are
    // put on the staged file, which mkostemps creates readable and writable by the owner alone.
    if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {false, "File not found"};
    if (content.size() > limit)
      return {false, "Content is too large for editor (max " + std::to_string(limit) + " bytes)"};
    // The new text is written in the staging folder and renamed over the old
    // one: the old text stays whole until then, and no half-written file ever
    // shows in the folder.
    std::string staged = (temp_dir_ / "save_XXXXXX.txt").string();
    // The 4 is the length of ".txt", the part after the X's that stays as it is. The call writes
    // the chosen name into the string, which the rename and the clean-up then use.
    int fd = ::mkostemps(staged.data(), 4, O_CLOEXEC);
    if (fd < 0) throw SystemError("Cannot save " + std::string(name), errno);
    try {
      write_all_fd(fd, content, "Cannot save");
      ::fchmod(fd, st.st_mode & 07777);
      // The data is forced to the disk before the rename; otherwise a crash could leave the name
      // pointing at text that was never written.
      if (int error = core::sync_file_data(fd)) throw SystemError("Cannot save", error);
      int closed = ::close(fd);
      // Forgotten before the result is looked at, so the handler below does not close the
      // descriptor a second time, when the number may already belong to another file.
      fd = -1;
      if (closed != 0) throw SystemError("Cannot save", errno);
      if (::rename(staged.c_str(), path->c_str()) != 0) throw SystemError("Cannot save", errno);
      // The rename itself lasts through a crash only once the folder holding the name is synced
      // too.
      if (int error = core::sync_folder(path->parent_path())) throw SystemError("Cannot save", error);
    } catch (...) {
      if (fd >= 0) ::close(fd);
      ::unlink(staged.c_str());
      // Passed on to the outer handler, which logs it and turns it into the false result the
      // caller gets.
      throw;
    }
    return {true, "Saved"};
  } catch (const std::exception& e) {
    core::print_line(std::string("Save text file error: ") + core::escape_control(e.what()));
    return {false, e.what()};
  }
}

}  // namespace tarnwell::store

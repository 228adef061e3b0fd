#include "store/staged_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "core/file_sync.h"
#include "store/file_names.h"

namespace tarnwell::store {

namespace fs = std::filesystem;

// The name in `dir` of the file `st` describes, when it has one there.
std::optional<std::string> name_of_inode(const fs::path& dir, const struct stat& st) {
  std::optional<std::string> found;
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return found;
  int dfd = ::dirfd(listing);
  while (struct dirent* entry = ::readdir(listing)) {
    if (entry->d_ino != st.st_ino) continue;
    struct stat other {};
    if (::fstatat(dfd, entry->d_name, &other, AT_SYMLINK_NOFOLLOW) == 0 && other.st_ino == st.st_ino &&
        other.st_dev == st.st_dev && S_ISREG(other.st_mode)) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(listing);
  return found;
}

SystemError::SystemError(const std::string& what, int error)
    : std::runtime_error(what + ": " + strerror(error)), code(error) {}

void write_all_fd(int fd, std::string_view data, const char* what) {
  // A write may take only part of the data; the rest goes round again. An interrupted call took
  // nothing and is repeated unchanged.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError(what, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::uint64_t copy_fd(int fd_in, int fd_out) {
  std::uint64_t total = 0;
  bool kernel = true;
  for (;;) {
    if (kernel) {
      // Null offsets make the call use and advance both descriptors' own positions, so the
      // fallback below goes on exactly where the kernel copy stopped.
      ssize_t n = copy_file_range(fd_in, nullptr, fd_out, nullptr, 1 << 30, 0);
      if (n > 0) {
        total += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) return total;
      if (errno == EINTR) continue;
      // These errors mean that the kernel cannot copy between this pair of files, for example
      // across file systems. Anything else, such as a full disk, is a real failure.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
        throw SystemError("Cannot append file", errno);
      kernel = false;  // fall back to reading and writing
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
      ssize_t n = ::read(fd_in, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw SystemError("Cannot read file", errno);
      }
      if (n == 0) return total;
      write_all_fd(fd_out, std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                   "Cannot write file");
      total += static_cast<std::uint64_t>(n);
    }
  }
}

void copy_range(int fd_in, std::uint64_t offset, std::uint64_t length, int fd_out) {
  // The offset is kept here and the position of `fd_in` is neither used nor moved, so one
  // descriptor can serve several ranges. The output is written at its current position.
  auto in_offset = static_cast<off_t>(offset);
  bool kernel = true;
  std::vector<char> buffer;
  while (length > 0) {
    std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 30));
    ssize_t n;
    if (kernel) {
      n = copy_file_range(fd_in, &in_offset, fd_out, nullptr, step, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        kernel = false;  // fall back to reading and writing
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(1 << 20);
      n = ::pread(fd_in, buffer.data(), std::min(step, buffer.size()), in_offset);
      if (n > 0) {
        write_all_fd(fd_out, std::string_view(buffer.data(), static_cast<std::size_t>(n)), "Cannot write file");
        // copy_file_range advances in_offset itself; pread does not.
        in_offset += n;
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError("Cannot append file", errno);
    }
    // The source ended before the range did. Without this check `length` would never reach 0 and
    // the loop would not end.
    if (n == 0) throw SystemError("Cannot append file", ENODATA);
    length -= static_cast<std::uint64_t>(n);
  }
}

std::string link_free_name(const fs::path& source, const fs::path& dir, std::string_view requested,
                           bool follow) {
  // The link itself is the test for a free name: it fails with EEXIST instead of replacing, so two
  // uploads of "a.txt" at once cannot both get it, and the loser tries "a_1.txt".
  for (std::uint64_t n = 0;; ++n) {
    std::string name = numbered_name(requested, n);
    fs::path target = dir / name;
    // "/proc/self/fd/N" is a symbolic link; it has to be followed to reach the open file behind
    // it.
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), follow ? AT_SYMLINK_FOLLOW : 0) == 0)
      return name;
    if (errno != EEXIST) throw SystemError("Cannot create " + name, errno);
  }
}

namespace {

// Syncs the folder of a just linked `target`; on failure removes it and throws.
void sync_entry(const fs::path& target) {
  if (int error = core::sync_folder(target.parent_path())) {
    // Not reported as stored, so not left in the folder either.
    ::unlink(target.c_str());
    throw SystemError("Cannot store " + target.filename().string(), error);
  }
}

}  // namespace

std::string publish_named(const fs::path& source, const fs::path& dir, std::string_view requested) {
  std::string name = link_free_name(source, dir, requested, false);
  sync_entry(dir / name);
  return name;
}

StagedFile::StagedFile(const fs::path& staging_dir) {
  fd_ = ::open(staging_dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (fd_ >= 0) return;
  // Some file systems have no anonymous files; fall back to a named one.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    throw SystemError("Cannot create temporary file", errno);
  std::string pattern = (staging_dir / "upload_XXXXXX.part").string();
  // The 5 is the length of ".part", which must stay behind the replaced letters. The call writes
  // the real name into `pattern`.
  fd_ = ::mkostemps(pattern.data(), 5, O_CLOEXEC);
  if (fd_ < 0) throw SystemError("Cannot create temporary file", errno);
  ::fchmod(fd_, 0644);
  named_ = pattern;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), named_(std::move(other.named_)), size_(other.size_) {
  // A moved-from path may keep its value; left in place, this object's destructor would delete the
  // new owner's file.
  other.named_.clear();
}

StagedFile::~StagedFile() { discard(); }

// May run twice, as publishing calls it and the destructor calls it again. Closing an anonymous
// file that was never linked frees its data.
void StagedFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!named_.empty()) ::unlink(named_.c_str());
  named_.clear();
}

void StagedFile::write(std::string_view data) {
  write_all_fd(fd_, data, "Cannot write file");
  size_ += data.size();
}

void StagedFile::append_file(const fs::path& source) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw SystemError("Cannot open " + source.filename().string(), errno);
  try {
    std::uint64_t before = size_;
    size_ += copy_fd(in, fd_);
    // Written out while the next piece is copied.
    core::start_writeback(fd_, before, size_ - before);
  } catch (...) {
    ::close(in);
    throw;
  }
  ::close(in);
}

void StagedFile::append_range(int fd_in, std::uint64_t offset, std::uint64_t length) {
  std::uint64_t before = size_;
  copy_range(fd_in, offset, length, fd_);
  // copy_range copies everything or throws, so the growth is exactly `length`.
  size_ += length;
  core::start_writeback(fd_, before, length);
}

void StagedFile::sync_data() {
  if (int error = core::sync_file_data(fd_)) throw SystemError("Cannot write file", error);
}

std::string StagedFile::publish(const fs::path& dir, std::string_view requested) {
  sync_data();
  std::string name;
  if (named_.empty()) {
    name = link_free_name("/proc/self/fd/" + std::to_string(fd_), dir, requested, true);
  } else {
    name = link_free_name(named_, dir, requested, false);
  }
  // Only after the link, because the /proc path needs the descriptor open. The new name keeps the
  // data alive.
  discard();
  sync_entry(dir / name);
  return name;
}

bool StagedFile::publish_as(const fs::path& target) {
  sync_data();
  int rc = named_.empty() ? ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd_)).c_str(), AT_FDCWD,
                                     target.c_str(), AT_SYMLINK_FOLLOW)
                          : ::linkat(AT_FDCWD, named_.c_str(), AT_FDCWD, target.c_str(), 0);
  if (rc != 0) {
    // Returns before discard(), so the caller can still publish the same file under another name.
    if (errno == EEXIST) return false;
    throw SystemError("Cannot create " + target.filename().string(), errno);
  }
  discard();
  sync_entry(target);
  return true;
}

}  // namespace tarnwell::store

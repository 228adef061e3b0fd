/*
 * Forces file data and folder entries to disk, reporting failures as errno values, and can start
 * writeback early as a hint. Both waiting syncs first call an optional process-wide hook.
 */
#include "core/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tarnwell::core {

namespace {
std::atomic<SyncHook> sync_hook{nullptr};

void announce(SyncTarget target, int fd) {
  // One load serves both test and call, so a hook cleared by another thread in between cannot
  // cause a null call.
  if (SyncHook hook = sync_hook.load()) hook(target, fd);
}
}  // namespace

void set_sync_hook(SyncHook hook) { sync_hook.store(hook); }

int sync_file_data(int fd) {
  announce(SyncTarget::file_data, fd);
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
  ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

int sync_folder(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  announce(SyncTarget::folder, fd);
  int error = 0;
  while (::fsync(fd) != 0) {
    if (errno != EINTR) {
      // Saved at once because close may overwrite errno.
      error = errno;
      break;
    }
  }
  ::close(fd);
  return error;
}

}  // namespace tarnwell::core

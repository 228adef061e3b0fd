#include "store/space_hold.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "store/staged_file.h"

namespace tarnwell::store {

void allocate_file(int fd, std::uint64_t size) {
  if (size == 0) return;
  int error = 0;
  while (::fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0) {
    if (errno == EINTR) continue;
    error = errno;
    break;
  }
  if (error == EOPNOTSUPP || error == ENOSYS) error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  if (error) throw SystemError("Cannot hold the upload's space", error);
}

void release_range(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length));
  ::close(fd);
}

SpacePromises::Promise::Promise(SpacePromises& owner, std::uint64_t bytes) : owner_(owner), left_(bytes) {
  owner_.outstanding_ += bytes;
}

SpacePromises::Promise::~Promise() { owner_.outstanding_ -= left_; }

void SpacePromises::Promise::arrived(std::uint64_t bytes) {
  bytes = std::min(bytes, left_);
  left_ -= bytes;
  owner_.outstanding_ -= bytes;
}

}  // namespace tarnwell::store

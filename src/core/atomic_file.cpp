/*
 * Replaces a file by way of a temporary sibling and carries the first failure along as text.
 * Writing, flushing and renaming go on only while that text is empty, but an opened descriptor is
 * closed either way. A failure up to the rename removes the temporary and leaves the old file in
 * place.
 */
#include "core/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/file_sync.h"
#include "core/random_id.h"

namespace tarnwell::core {
namespace fs = std::filesystem;

namespace {
std::string errno_text(const char* what, const fs::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}
}  // namespace

std::string write_file_atomically(const fs::path& path, std::string_view text, unsigned mode) {
  fs::path tmp = path;
  tmp += ".tmp-" + random_hex(8);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return errno_text("cannot create", tmp);

  std::string error;
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0 && error.empty()) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno_text("cannot write", tmp);
    } else {
      // A write may take only part of the data: if 4096 of 10000 bytes go out, the next round
      // starts at offset 4096 with 5904 left.
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  if (error.empty()) {
    if (int failed = sync_file_data(fd)) {
      // The failure code arrives as a return value, while errno_text reads errno.
      errno = failed;
      error = errno_text("cannot flush", tmp);
    }
  }
  if (::close(fd) != 0 && error.empty()) error = errno_text("cannot close", tmp);
  if (error.empty() && ::rename(tmp.c_str(), path.c_str()) != 0) error = errno_text("cannot replace", path);
  if (!error.empty()) {
    ::unlink(tmp.c_str());
    return error;
  }
  // Make the rename itself durable.
  sync_folder(path.parent_path());
  return {};
}

bool read_whole_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // An empty file is a success: copying nothing sets the fail state on `buffer`, not on `in`.
  if (in.bad()) return false;
  out = std::move(buffer).str();
  return true;
}

}  // namespace tarnwell::core

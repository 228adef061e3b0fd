#include "http/socket_transport.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarnwell::http {

std::size_t SocketTransport::read_some(char* data, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd_, data, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "recv");
  }
}

void SocketTransport::write_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "send");
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::uint64_t SocketTransport::send_file_range(int fd, std::uint64_t offset, std::uint64_t count) {
  std::uint64_t sent = 0;
  while (sent < count) {
    off_t pos = static_cast<off_t>(offset + sent);
    ssize_t n = ::sendfile(fd_, fd, &pos, static_cast<std::size_t>(count - sent));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "sendfile");
    }
    if (n == 0) break;  // the file is shorter than it was
    sent += static_cast<std::uint64_t>(n);
  }
  return sent;
}

}  // namespace tarnwell::http

/*
 * Serves a request from memory: reads advance pos_ through input_, and file ranges are copied onto
 * the end of output_.
 */
#include "http/transport.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace tarnwell::http {

// pos_ never passes the end of input_, so the subtraction cannot wrap; once they meet, `n` is 0,
// which signals the end of the stream.
std::size_t StringTransport::read_some(char* data, std::size_t size) {
  std::size_t n = std::min(size, input_.size() - pos_);
  std::memcpy(data, input_.data() + pos_, n);
  pos_ += n;
  return n;
}

std::uint64_t StringTransport::send_file_range(int fd, std::uint64_t offset, std::uint64_t count) {
  char buffer[65536];
  std::uint64_t sent = 0;
  while (sent < count) {
    // The last block is cut to what remains: 150000 bytes are read as 65536, 65536 and 18928.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, count - sent));
    ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(offset + sent));
    if (n < 0) throw std::system_error(errno, std::generic_category(), "read");
    if (n == 0) break;
    output_.append(buffer, static_cast<std::size_t>(n));
    sent += static_cast<std::uint64_t>(n);
  }
  return sent;
}

}  // namespace tarnwell::http

#include "http/peer_gone.h"

#include <poll.h>

#include <cerrno>
#include <system_error>

namespace tarnwell::http {

bool socket_peer_gone(int fd) {
  pollfd p{fd, static_cast<short>(POLLRDHUP), 0};
  for (;;) {
    int n = ::poll(&p, 1, 0);
    if (n > 0) return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (n == 0) return false;
    if (errno != EINTR) return false;  // cannot tell: the next read or write will
  }
}

bool peer_left(const std::exception& error) {
  auto* failure = dynamic_cast<const std::system_error*>(&error);
  if (!failure) return false;
  const auto& category = failure->code().category();
  if (category != std::generic_category() && category != std::system_category()) return false;
  int code = failure->code().value();
  return code == EPIPE || code == ECONNRESET || code == ECONNABORTED;
}

}  // namespace tarnwell::http

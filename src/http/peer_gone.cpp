#include "http/peer_gone.h"

#include <poll.h>

#include <cerrno>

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

}  // namespace tarnwell::http

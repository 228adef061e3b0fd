/*
 * Finds the local IPv4 address by letting the kernel choose a route for a connected UDP socket and
 * then reading the socket's own end. Each failing step returns through one helper that records the
 * step and its errno text.
 */
#include "core/outgoing_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnwell::core {

std::optional<std::string> outgoing_ipv4_address(std::string* error) {
  auto fail = [&](const char* what) -> std::optional<std::string> {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    return std::nullopt;
  };
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket");
  // Closes the socket on every return below. The error text is built before this destructor runs,
  // so close cannot disturb the errno it reports.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(80);
  ::inet_pton(AF_INET, "8.8.8.8", &peer.sin_addr);
  // For a datagram socket this only fixes the peer and picks the source address that getsockname
  // reads next.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) return fail("connect");

  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return fail("getsockname");
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return fail("inet_ntop");
  return std::string(text);
}

}  // namespace tarnwell::core

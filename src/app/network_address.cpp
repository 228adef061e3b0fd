/*
 * Finds this machine's outgoing IPv4 address by connecting a UDP socket and reading back the local
 * end that the system chose. The result starts as loopback and is replaced only when every step
 * succeeds, so any failure falls back to it.
 */
#include "app/network_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwell::app {

std::string local_ip_address() {
  std::string result = "127.0.0.1";
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return result;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(80);
  ::inet_pton(AF_INET, "10.255.255.255", &target.sin_addr);  // any non-local address; nothing is sent
  // For a datagram socket connect() only picks a route and a source address. It fails when there
  // is no route, for example with no network up.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) && local.sin_addr.s_addr != 0)
      result = text;
  }
  ::close(fd);
  return result;
}

}  // namespace tarnwell::app

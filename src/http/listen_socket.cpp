#include "http/listen_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tarnwell::http {

namespace {
[[noreturn]] void fail(int code) {
  throw std::runtime_error("[Errno " + std::to_string(code) + "] " + std::strerror(code));
}

// A socket bound to `at`; `shared` lets the other sockets of the group bind beside it.
int bound_socket(const sockaddr_in& at, bool shared) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) fail(errno);
  int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      (shared && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    int code = errno;
    ::close(fd);
    fail(code);
  }
  return fd;
}

int listening(int fd) {
  if (::listen(fd, SOMAXCONN) != 0) {
    int code = errno;
    ::close(fd);
    fail(code);
  }
  return fd;
}

sockaddr_in bound_address(int fd) {
  sockaddr_in at{};
  socklen_t size = sizeof at;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) fail(errno);
  return at;
}
}  // namespace

int open_listener(const std::string& address, int port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  if (port < 0 || port > 65535 || ::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1) fail(EINVAL);
  // Alone first: a socket of another server on the port, shared or not, makes this fail.
  int alone = bound_socket(at, false);
  at.sin_port = bound_address(alone).sin_port;
  ::close(alone);
  return listening(bound_socket(at, true));
}

int open_listener_beside(int listener) { return listening(bound_socket(bound_address(listener), true)); }

int listener_port(int listener) { return ntohs(bound_address(listener).sin_port); }

std::string ipv4_text(const in_addr& address) {
  auto bytes = reinterpret_cast<const unsigned char*>(&address.s_addr);
  std::string out;
  out.reserve(15);
  for (int i = 0; i < 4; ++i) {
    if (i) out.push_back('.');
    unsigned v = bytes[i];
    if (v >= 100) out.push_back(static_cast<char>('0' + v / 100));
    if (v >= 10) out.push_back(static_cast<char>('0' + v / 10 % 10));
    out.push_back(static_cast<char>('0' + v % 10));
  }
  return out;
}

}  // namespace tarnwell::http

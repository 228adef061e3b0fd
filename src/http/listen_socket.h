#pragma once
// The server's listening sockets: one for each event loop, all on the same
// address and port (SO_REUSEPORT), so that the kernel gives every new
// connection to one loop and wakes no other. The port is first tried alone,
// which fails while any other socket listens on it: two servers never share
// a port unseen. All are non-blocking, close-on-exec, with the system's
// largest backlog. Failures throw std::runtime_error "[Errno N] message".
#include <netinet/in.h>

#include <string>

namespace tarnwell::http {

// A listening socket on `address` (IPv4) and `port`; port 0 takes a free one.
int open_listener(const std::string& address, int port);
// One more socket on the address and port of `listener`, sharing its connections.
int open_listener_beside(int listener);
// The port `listener` is bound to.
int listener_port(int listener);
// An accepted peer's address as inet_ntop writes it ("192.168.1.20"), without its printf.
std::string ipv4_text(const in_addr& address);

}  // namespace tarnwell::http

#pragma once
// How much one device may hold of the server before it is refused: the
// connections still shaking hands or sending their head, the bytes of those
// heads, and the complete requests that wait for a handler.
#include <cstddef>

namespace tarnwell::http {

struct ServerLimits {
  // Connections of one address that have not yet sent a complete head (a TLS
  // handshake included); one more is closed at once.
  int opening_per_address = 256;
  // The bytes of those heads, together; a head that would pass it is refused
  // with 431.
  std::size_t opening_bytes_per_address = 8u << 20;
  // Complete requests of one client waiting for its share of the handlers;
  // one more is answered 503 at once.
  std::size_t waiting_per_client = 64;
};

}  // namespace tarnwell::http

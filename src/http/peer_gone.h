#pragma once
// Whether the other end of a connection has left: asked of the socket without
// waiting, or read from a failure of the connection.
#include <exception>

namespace tarnwell::http {

// True when the peer has closed the connection, ended its sending side or
// reset it, or the socket failed. A request's bytes all arrive before the
// answer is due, so a peer that stops sending before it is answered has
// given up on the answer.
bool socket_peer_gone(int fd);

// True when `error` is the connection's own failure because the peer closed
// or reset it (a broken pipe, a reset, an aborted connection; over TLS the
// transports report a peer's close, its end of the socket and its alerts
// the same way). A browser that drops a connection it no longer needs is no
// fault of the server, so such failures are not logged as errors.
bool peer_left(const std::exception& error);

}  // namespace tarnwell::http

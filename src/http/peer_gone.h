#pragma once
// Whether the other end of a connected socket has left, asked without waiting.
namespace tarnwell::http {

// True when the peer has closed the connection, ended its sending side or
// reset it, or the socket failed. A request's bytes all arrive before the
// answer is due, so a peer that stops sending before it is answered has
// given up on the answer.
bool socket_peer_gone(int fd);

}  // namespace tarnwell::http

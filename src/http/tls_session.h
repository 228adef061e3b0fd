#pragma once
// One connection's TLS session over a non-blocking socket, driven step by
// step: the handshake and the reads of the request head run in the event
// loop, which waits for the socket between steps; the rest of the request
// runs in a handler thread through TlsTransport.
#include <cstddef>
#include <memory>
#include <string>

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;

namespace tarnwell::http {

struct SslFree {
  void operator()(SSL* ssl) const;
};
using SslSession = std::unique_ptr<SSL, SslFree>;

inline constexpr unsigned char TLS_HANDSHAKE_RECORD = 0x16;

// The first byte of a connection decides: a TLS handshake record opens TLS,
// anything else is plain HTTP.
inline bool opens_tls(unsigned char first_byte) { return first_byte == TLS_HANDSHAKE_RECORD; }

// A server session for the connected socket `fd` (which it does not own).
// Throws std::runtime_error when OpenSSL cannot make one.
SslSession new_server_session(SSL_CTX* context, int fd);

enum class TlsStep {
  done,        // the step finished (for a read: `n` bytes, or the end when n is 0)
  want_read,   // wait until the socket is readable, then repeat the step
  want_write,  // wait until the socket is writable, then repeat the step
  closed,      // the peer went away or ended the session: nothing to say about it
  failed,      // a protocol error; `reason` says which
};

struct TlsResult {
  TlsStep step = TlsStep::done;
  std::size_t n = 0;
  std::string reason;
};

// One step of the server handshake.
TlsResult tls_handshake(SSL* ssl);
// One read of decrypted bytes; a finished stream reads as done with n == 0.
TlsResult tls_read(SSL* ssl, char* data, std::size_t size);
// One write of `size` bytes (a partial write reports the bytes taken).
TlsResult tls_write(SSL* ssl, const char* data, std::size_t size);

// Sends the session's close_notify, one try without waiting.
void tls_close_notify(SSL* ssl);

// The protocol and cipher that were agreed, e.g. "TLSv1.3 TLS_AES_128_GCM_SHA256".
std::string tls_description(SSL* ssl);
// True when the kernel encrypts what this session sends (SSL_sendfile works).
bool kernel_tls_send(SSL* ssl);

}  // namespace tarnwell::http

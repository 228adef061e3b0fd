#include "http/tls_session.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tarnwell::http {

namespace {
constexpr std::size_t READ_AHEAD = 64 * 1024;
}  // namespace

void SslFree::operator()(SSL* ssl) const { SSL_free(ssl); }

SslSession new_server_session(SSL_CTX* context, int fd) {
  SslSession ssl(SSL_new(context));
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) {
    ERR_clear_error();
    throw std::runtime_error("cannot start a TLS session");
  }
  // Idle sessions give their buffers back; writes may be partial and resumed
  // from a moved buffer, as the handler's own write loop does.
  SSL_set_mode(ssl.get(),
               SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Records are read ahead in large blocks: a body arrives in a fraction of
  // the reads, and the buffer goes back to the library once it is empty.
  SSL_set_read_ahead(ssl.get(), 1);
  SSL_set_default_read_buffer_len(ssl.get(), READ_AHEAD);
  SSL_set_accept_state(ssl.get());
  return ssl;
}

namespace {

// What an unsuccessful call means. The error queue is left empty.
TlsResult classify(SSL* ssl, int ret) {
  int error = SSL_get_error(ssl, ret);
  int saved_errno = errno;
  TlsResult result;
  switch (error) {
    case SSL_ERROR_WANT_READ:
      result.step = TlsStep::want_read;
      break;
    case SSL_ERROR_WANT_WRITE:
      result.step = TlsStep::want_write;
      break;
    case SSL_ERROR_ZERO_RETURN:
      result.step = TlsStep::closed;
      break;
    case SSL_ERROR_SYSCALL:
      // The socket ended or failed under the session: the peer has gone.
      result.step = TlsStep::closed;
      if (saved_errno != 0 && saved_errno != ECONNRESET && saved_errno != EPIPE) {
        result.step = TlsStep::failed;
        result.reason = std::strerror(saved_errno);
      }
      break;
    default: {
      unsigned long code = ERR_peek_last_error();
      // An alert from the peer (a browser that does not trust the certificate
      // yet, say), or a peer that just went, is the peer's decision, not a
      // fault of the connection.
      int reason = ERR_GET_REASON(code);
      bool peer_alert = ERR_GET_LIB(code) == ERR_LIB_SSL && reason >= SSL_AD_REASON_OFFSET;
      bool peer_left = ERR_GET_LIB(code) == ERR_LIB_SSL && reason == SSL_R_UNEXPECTED_EOF_WHILE_READING;
      if (peer_alert || peer_left) {
        result.step = TlsStep::closed;
      } else {
        result.step = TlsStep::failed;
        const char* text = code ? ERR_reason_error_string(code) : nullptr;
        result.reason = text ? text : "protocol error";
      }
      break;
    }
  }
  ERR_clear_error();
  return result;
}

}  // namespace

TlsResult tls_handshake(SSL* ssl) {
  ERR_clear_error();
  int ret = SSL_do_handshake(ssl);
  if (ret == 1) return {};
  return classify(ssl, ret);
}

TlsResult tls_read(SSL* ssl, char* data, std::size_t size) {
  ERR_clear_error();
  std::size_t n = 0;
  int ret = SSL_read_ex(ssl, data, size, &n);
  if (ret == 1) return {TlsStep::done, n, {}};
  TlsResult result = classify(ssl, ret);
  if (result.step == TlsStep::closed) return {TlsStep::done, 0, {}};
  return result;
}

TlsResult tls_write(SSL* ssl, const char* data, std::size_t size) {
  ERR_clear_error();
  std::size_t n = 0;
  int ret = SSL_write_ex(ssl, data, size, &n);
  if (ret == 1) return {TlsStep::done, n, {}};
  return classify(ssl, ret);
}

void tls_close_notify(SSL* ssl) {
  ERR_clear_error();
  SSL_shutdown(ssl);
  ERR_clear_error();
}

std::string tls_description(SSL* ssl) {
  const char* cipher = SSL_get_cipher_name(ssl);
  return std::string(SSL_get_version(ssl)) + " " + (cipher ? cipher : "");
}

bool kernel_tls_send(SSL* ssl) { return BIO_get_ktls_send(SSL_get_wbio(ssl)) != 0; }

}  // namespace tarnwell::http

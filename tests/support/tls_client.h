#pragma once
// A TLS client for tests: a blocking connection to 127.0.0.1:port that shakes
// hands with the server (its certificate is not checked: tests compare the
// fingerprint themselves), sends a request and reads the answer.
#include <memory>
#include <string>
#include <string_view>

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;
using SSL_SESSION = struct ssl_session_st;

namespace tarnwell::testing {

struct TlsClientOptions {
  int min_version = 0;  // TLS1_VERSION ...; 0: the library's default
  int max_version = 0;
  SSL_SESSION* resume = nullptr;  // a session of an earlier connection to offer
};

class TlsClient {
 public:
  explicit TlsClient(int port, const TlsClientOptions& options = {});
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;

  // False when the handshake failed; error() says why.
  bool connected() const { return connected_; }
  const std::string& error() const { return error_; }
  std::string protocol() const;          // "TLSv1.3"
  std::string peer_fingerprint() const;  // "AA:BB:..." of the server's certificate
  bool session_reused() const;
  SSL_SESSION* session() const;  // owned by the connection

  bool send(std::string_view data);
  // Reads until the server ends the session or the connection.
  std::string read_to_end();
  // What one read brings, at most `at_most` bytes; empty at the end.
  std::string read_some(std::size_t at_most);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool connected_ = false;
  std::string error_;
};

// Sends `raw` over a new TLS connection and reads until the server closes.
// Throws std::runtime_error when the handshake fails.
std::string tls_exchange(int port, const std::string& raw);

// A real ClientHello, as a client of the given protocol range writes it.
std::string client_hello(int min_version = 0, int max_version = 0);

}  // namespace tarnwell::testing

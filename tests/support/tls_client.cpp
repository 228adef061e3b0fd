#include "support/tls_client.h"

#include "support/test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace tarnwell::testing {

TlsClient::TlsClient(int port, const TlsClientOptions& options) {
  // The default limit of 30 seconds applies, so a silent server ends a read instead of hanging the
  // test.
  fd_ = connect_loopback(port);
  if (fd_ < 0) {
    error_ = "cannot connect";
    return;
  }
  ctx_ = SSL_CTX_new(TLS_client_method());
  // Old protocols need the lowest security level to be offered at all.
  if (options.min_version && options.min_version < TLS1_2_VERSION) SSL_CTX_set_security_level(ctx_, 0);
  if (options.min_version) SSL_CTX_set_min_proto_version(ctx_, options.min_version);
  if (options.max_version) SSL_CTX_set_max_proto_version(ctx_, options.max_version);
  if (options.max_version && options.max_version < TLS1_2_VERSION) SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0");
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  SSL_set_tlsext_host_name(ssl_, "localhost");
  // The session must be set before SSL_connect, since it is offered in the first handshake
  // message.
  if (options.resume) SSL_set_session(ssl_, options.resume);
  if (SSL_connect(ssl_) == 1) {
    connected_ = true;
  } else {
    // The queue can be empty, for example when the peer just closes; the text then stays
    // "handshake failed".
    unsigned long code = ERR_get_error();
    char text[256] = "handshake failed";
    if (code) ERR_error_string_n(code, text, sizeof text);
    error_ = text;
  }
  // OpenSSL's error queue belongs to the thread, so leftovers would show up in later calls.
  ERR_clear_error();
}

TlsClient::~TlsClient() {
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
  ::close(fd_);
}

std::string TlsClient::protocol() const { return ssl_ ? SSL_get_version(ssl_) : ""; }

std::string TlsClient::peer_fingerprint() const {
  // get1 hands over a reference of its own, which X509_free releases below.
  X509* cert = ssl_ ? SSL_get1_peer_certificate(ssl_) : nullptr;
  if (!cert) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  X509_digest(cert, EVP_sha256(), digest, &size);
  X509_free(cert);
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    char pair[4];
    // Only the first byte goes without a colon: 0xAB, 0x05 becomes "AB:05".
    std::snprintf(pair, sizeof pair, i ? ":%02X" : "%02X", digest[i]);
    out += pair;
  }
  return out;
}

bool TlsClient::session_reused() const { return ssl_ && SSL_session_reused(ssl_); }

SSL_SESSION* TlsClient::session() const { return ssl_ ? SSL_get_session(ssl_) : nullptr; }

bool TlsClient::send(std::string_view data) {
  while (!data.empty()) {
    std::size_t n = 0;
    if (SSL_write_ex(ssl_, data.data(), data.size(), &n) != 1) {
      ERR_clear_error();
      return false;
    }
    data.remove_prefix(n);
  }
  return true;
}

std::string TlsClient::read_to_end() {
  std::string out;
  char buf[65536];
  for (;;) {
    std::size_t n = 0;
    // An orderly close, a timeout and an error all end the loop, and what was read before is
    // returned.
    if (SSL_read_ex(ssl_, buf, sizeof buf, &n) != 1) break;
    out.append(buf, n);
  }
  ERR_clear_error();
  return out;
}

std::string TlsClient::read_some(std::size_t at_most) {
  std::string out(at_most, '\0');
  std::size_t n = 0;
  if (SSL_read_ex(ssl_, out.data(), at_most, &n) != 1) {
    ERR_clear_error();
    n = 0;
  }
  out.resize(n);
  return out;
}

std::string tls_exchange(int port, const std::string& raw) {
  TlsClient client(port);
  if (!client.connected()) throw std::runtime_error("TLS handshake failed: " + client.error());
  client.send(raw);
  return client.read_to_end();
}

std::string client_hello(int min_version, int max_version) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (min_version && min_version < TLS1_2_VERSION) SSL_CTX_set_security_level(ctx, 0);
  if (min_version) SSL_CTX_set_min_proto_version(ctx, min_version);
  if (max_version) SSL_CTX_set_max_proto_version(ctx, max_version);
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_connect(ssl);  // wants the server's answer; the hello is written
  char* data = nullptr;
  long size = BIO_get_mem_data(out, &data);
  std::string hello(data, static_cast<std::size_t>(size));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return hello;
}

}  // namespace tarnwell::testing

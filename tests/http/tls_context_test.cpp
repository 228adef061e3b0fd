/*
 * Checks which protocol versions and ciphers the server's TLS context agrees to, without opening a
 * socket. shake() joins an OpenSSL client and a server by a pair of in-memory BIOs and calls both
 * sides in turn until they finish or one fails. The tests vary the client's range and ciphers and
 * read the outcome from the Handshake it returns.
 */
#include "http/tls_context.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>

namespace tarnwell::http {
namespace {

struct Handshake {
  bool done = false;
  std::string version;
  std::string cipher;
};

// Runs a client against the server context over a pair of memory pipes.
Handshake shake(SSL_CTX* server_ctx, int client_min, int client_max, const char* tls12_ciphers = nullptr) {
  SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(client_ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_security_level(client_ctx, 0);  // the client may offer what the server must refuse
  SSL_CTX_set_min_proto_version(client_ctx, client_min);
  SSL_CTX_set_max_proto_version(client_ctx, client_max);
  if (tls12_ciphers) SSL_CTX_set_cipher_list(client_ctx, tls12_ciphers);
  SSL* client = SSL_new(client_ctx);
  SSL* server = SSL_new(server_ctx);
  BIO *client_end = nullptr, *server_end = nullptr;
  BIO_new_bio_pair(&client_end, 0, &server_end, 0);
  // Each SSL object takes over its end of the pair, so SSL_free() below releases the BIOs too.
  SSL_set_bio(client, client_end, client_end);
  SSL_set_bio(server, server_end, server_end);
  SSL_set_connect_state(client);
  SSL_set_accept_state(server);
  Handshake out;
  // One round lets each side answer what the other wrote. TLS 1.3 needs two rounds; TLS 1.2 needs
  // three, as the client still has to read the server's last message.
  for (int round = 0; round < 20 && !out.done; ++round) {
    int c = SSL_do_handshake(client);
    int s = SSL_do_handshake(server);
    if (c == 1 && s == 1) out.done = true;
    bool stuck = (c <= 0 && SSL_get_error(client, c) != SSL_ERROR_WANT_READ) ||
                 (s <= 0 && SSL_get_error(server, s) != SSL_ERROR_WANT_READ);
    if (stuck) break;
  }
  if (out.done) {
    out.version = SSL_get_version(server);
    out.cipher = SSL_get_cipher_name(server);
  }
  // A refused handshake leaves entries in the thread's error queue, which would distort
  // SSL_get_error() in the next case.
  ERR_clear_error();
  SSL_free(client);
  SSL_free(server);
  SSL_CTX_free(client_ctx);
  return out;
}

TEST(TlsContext, SpeaksTls12And13AndRefusesOlderProtocolsAndWeakCiphers) {
  TlsContext ctx = make_server_context(make_certificate({"deskbox", {"192.168.1.23"}}));
  struct Case {
    const char* name;
    int min, max;
    const char* ciphers;
    bool done;
    const char* version;
  };
  const Case cases[] = {
      {"TLS 1.3", TLS1_VERSION, TLS1_3_VERSION, nullptr, true, "TLSv1.3"},
      {"TLS 1.2", TLS1_VERSION, TLS1_2_VERSION, nullptr, true, "TLSv1.2"},
      {"TLS 1.1", TLS1_VERSION, TLS1_1_VERSION, nullptr, false, ""},
      {"TLS 1.0", TLS1_VERSION, TLS1_VERSION, nullptr, false, ""},
      {"TLS 1.2 with CBC only", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA", false, ""},
  };
  for (const auto& c : cases) {
    Handshake h = shake(ctx.get(), c.min, c.max, c.ciphers);
    EXPECT_EQ(h.done, c.done) << c.name;
    EXPECT_EQ(h.version, c.version) << c.name;
    // The server's order decides: AES-128-GCM first, as the profile lists it.
    if (h.done && h.version == "TLSv1.2") EXPECT_EQ(h.cipher, "ECDHE-ECDSA-AES128-GCM-SHA256") << c.name;
    // OpenSSL's default client lists AES-256-GCM first, so AES-128 here shows that the server's
    // preference won.
    if (h.done && h.version == "TLSv1.3") EXPECT_EQ(h.cipher, "TLS_AES_128_GCM_SHA256") << c.name;
  }
}

TEST(TlsContext, AKeyOfAnotherCertificateIsRefused) {
  TlsIdentity id = make_certificate({"deskbox", {}});
  id.key_pem = make_certificate({"deskbox", {}}).key_pem;
  EXPECT_THROW(make_server_context(id), TlsError);
}

}  // namespace
}  // namespace tarnwell::http

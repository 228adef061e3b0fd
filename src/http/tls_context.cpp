/*
 * Builds the SSL_CTX that accepts the server's connections. make_server_context sets protocol
 * limits, ciphers and session options first, then loads the certificate with any chain behind it,
 * and the key last so that the pair can be compared. A failed check throws TlsError, and the
 * unique_ptr then frees the half-built context through TlsContextFree.
 */
#include "http/tls_context.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace tarnwell::http {

namespace {
// The suites of the intermediate profile, in its order.
constexpr const char* TLS12_CIPHERS =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";
constexpr const char* TLS13_SUITES = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* GROUPS = "X25519:prime256v1:secp384r1";
}  // namespace

void TlsContextFree::operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }

TlsContext make_server_context(const TlsIdentity& identity) {
  TlsContext ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) throw TlsError(openssl_error("cannot make a TLS context"));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                                     SSL_OP_ENABLE_KTLS);
  // TLS 1.2 ciphers and TLS 1.3 suites are separate settings in OpenSSL; setting one list leaves
  // the other as it was.
  if (SSL_CTX_set_cipher_list(ctx.get(), TLS12_CIPHERS) != 1 || SSL_CTX_set_ciphersuites(ctx.get(), TLS13_SUITES) != 1 ||
      SSL_CTX_set1_groups_list(ctx.get(), GROUPS) != 1)
    throw TlsError(openssl_error("cannot set the TLS ciphers"));
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_SERVER);
  SSL_CTX_set_num_tickets(ctx.get(), 1);  // every connection carries one request: one ticket resumes the next

  // The BIO reads straight from the identity's string without copying it, so it must be freed
  // while `identity` is still alive.
  BIO* cert_bio = BIO_new_mem_buf(identity.cert_pem.data(), static_cast<int>(identity.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  // A user's file may carry the intermediate certificates after the server's own.
  bool ok = cert && SSL_CTX_use_certificate(ctx.get(), cert) == 1;
  // The context holds its own reference after a successful use, so this one is dropped either way;
  // X509_free accepts null.
  X509_free(cert);
  while (ok) {
    X509* extra = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    if (!extra) break;
    // On success add0 takes over `extra`, which must then not be freed here; on failure it still
    // belongs to this function.
    if (SSL_CTX_add0_chain_cert(ctx.get(), extra) != 1) {
      X509_free(extra);
      ok = false;
    }
  }
  ERR_clear_error();  // the end of the chain reads as an error
  BIO_free(cert_bio);
  if (!ok) throw TlsError(openssl_error("the TLS certificate cannot be used"));

  BIO* key_bio = BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size()));
  // The callback supplies an empty passphrase, so an encrypted key fails to load instead of
  // stopping the server at a terminal prompt.
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
  BIO_free(key_bio);
  ok = key && SSL_CTX_use_PrivateKey(ctx.get(), key) == 1 && SSL_CTX_check_private_key(ctx.get()) == 1;
  EVP_PKEY_free(key);
  if (!ok) throw TlsError(openssl_error("the TLS key cannot be used"));
  return ctx;
}

}  // namespace tarnwell::http

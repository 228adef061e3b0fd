#pragma once
// The server side of TLS: one context built from the server's identity, TLS
// 1.2 and 1.3 only, the widely used intermediate cipher list, no compression,
// no renegotiation, session resumption on, kernel TLS where offered.
#include <memory>

#include "http/tls_certificate.h"

using SSL_CTX = struct ssl_ctx_st;

namespace tarnwell::http {

struct TlsContextFree {
  void operator()(SSL_CTX* ctx) const;
};
using TlsContext = std::unique_ptr<SSL_CTX, TlsContextFree>;

// Throws TlsError when the identity cannot be used.
TlsContext make_server_context(const TlsIdentity& identity);

}  // namespace tarnwell::http

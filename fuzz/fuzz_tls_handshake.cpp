// The first byte's decision and the server handshake driver over arbitrary
// client bytes: the bytes arrive on a real socket, the driver runs until the
// handshake ends one way or the other, and a finished one is read from.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "http/tls_context.h"
#include "http/tls_session.h"

using namespace tarnwell::http;

namespace {
SSL_CTX* context() {
  static TlsContext ctx = make_server_context(make_certificate({"fuzz", {"192.0.2.1"}}));
  return ctx.get();
}

void drain(int fd) {
  char sink[65536];
  while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || !opens_tls(data[0])) return 0;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  int server = pair[0], client = pair[1];
  ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
  int room = 1 << 20;
  ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  ::send(client, data, size, MSG_NOSIGNAL);
  ::shutdown(client, SHUT_WR);  // everything the client will ever send
  {
    SslSession ssl = new_server_session(context(), server);
    TlsResult r;
    for (int step = 0; step < 64; ++step) {
      r = tls_handshake(ssl.get());
      drain(client);
      if (r.step != TlsStep::want_read && r.step != TlsStep::want_write) break;
    }
    if (r.step == TlsStep::done) {
      char buffer[4096];
      for (int step = 0; step < 16; ++step) {
        TlsResult read = tls_read(ssl.get(), buffer, sizeof buffer);
        if (read.step != TlsStep::done || read.n == 0) break;
      }
    }
  }
  ::close(server);
  ::close(client);
  return 0;
}

#pragma once
// The listening server: IPv4, the system's largest listen backlog. A few
// event-loop threads (ConnectionLoop) accept connections and collect request
// heads without blocking; a request answered from memory is answered there,
// every other complete head goes to a bounded pool of handler threads, where
// one FileServerHandler serves it in blocking style.
// With TLS enabled, a connection whose first byte opens a TLS handshake
// shakes hands in the event loop before its head, and is served over TLS.
// A connection that waits for its head, or stops moving while a body is read
// or an answer written, is closed after its time-out.
#include <chrono>
#include <memory>
#include <string>

#include "http/request_router.h"
#include "http/server_limits.h"
#include "http/server_timeouts.h"
#include "http/tls_context.h"

namespace tarnwell::core {
class ConfigStore;
}

namespace tarnwell::http {

struct ServerCore;

class ThreadedHTTPServer {
 public:
  // Each request is answered by `router`, which the handler threads keep
  // alive; `config` names the administrators and the trusted proxies.
  ThreadedHTTPServer(const core::ConfigStore& config, std::shared_ptr<const RequestRouter> router);
  ~ThreadedHTTPServer();

  // Shorter time-outs for tests; call before serve_forever().
  void set_timeouts(const ServerTimeouts& timeouts);
  // Lower limits of what one device may hold, for tests; safe at any time,
  // for the connections and requests that come after.
  void set_limits(const ServerLimits& limits);
  // Connections that open with a TLS handshake are answered over TLS with
  // this context; the others stay plain HTTP. Call before serve_forever().
  void enable_tls(TlsContext context);

  // Binds and listens, every event loop on a socket of its own, so
  // connections are taken from here on; throws std::runtime_error with the
  // system's message.
  void bind_and_listen(const std::string& address, int port);
  int port() const;

  // Serves until shutdown(); the calling thread is one of the event loops.
  // Throws when accepting fails for good.
  void serve_forever();
  // Safe from any thread: ends serving at once. Connections still collecting
  // their heads are closed; requests already handed to a handler finish on
  // their own.
  void shutdown();
  // Releases the listening socket.
  void server_close();

  // Stops serving (as shutdown()), lets the running requests finish for
  // `grace`, then ends their connections and waits until every handler
  // thread is gone: afterwards no request touches what the router uses.
  // False when requests had to be cut off. The destructor does this with
  // the stop_grace time-out.
  bool finish_handlers(std::chrono::milliseconds grace);

  // Requests handed to the handler pool and not yet finished.
  int active_connections() const;
  // After shutdown(): waits until every handler thread has finished its
  // request and released what it held, for at most `limit`. True when none is left.
  bool wait_for_handlers(std::chrono::milliseconds limit) const;
  // The handler pool's size; its threads are started as they are needed.
  static int handler_threads();

  // Reports a connection's failure: peer resets are dropped, anything else
  // goes to standard error with the peer and the error.
  static void handle_error(const std::string& peer_ip, int peer_port, const std::exception& error);

 private:
  std::shared_ptr<ServerCore> impl_;  // outlives the server while handler threads run
};

}  // namespace tarnwell::http

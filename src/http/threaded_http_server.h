#pragma once
// The listening server: IPv4, address reuse, backlog 5, a thread of its own for
// every connection running one FileServerHandler, no read time-out.
#include <atomic>
#include <memory>
#include <string>

namespace tarnwell::app {
struct Services;
}

namespace tarnwell::http {

class ThreadedHTTPServer {
 public:
  explicit ThreadedHTTPServer(app::Services& services);
  ~ThreadedHTTPServer();

  // Binds and listens; throws std::system_error with the system's message.
  void bind_and_listen(const std::string& address, int port);
  int port() const { return port_.load(); }

  // Accepts until shutdown(); returns once no thread waits in accept() any more.
  void serve_forever();
  // Safe from any thread; wakes the accepting threads at once.
  void shutdown();
  // Releases the listening socket.
  void server_close();

  // Connections whose threads are still running.
  int active_connections() const;

  // Reports a connection's failure: peer resets are dropped, anything else
  // goes to standard error with the peer and the error.
  static void handle_error(const std::string& peer_ip, int peer_port, const std::exception& error);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // outlives the server while connection threads run
  app::Services& services_;
  std::atomic<int> port_{0};
};

}  // namespace tarnwell::http

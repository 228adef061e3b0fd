#pragma once
// Start, stop and failure of the HTTP server, independent of any window.
// All public operations run on the owner's thread (the window thread, or the
// headless event loop). The background server thread reports back only through
// the owner's `post` function, never by calling the observer directly.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/app_log.h"

namespace tarnwell::http {
class ThreadedHTTPServer;
}

namespace tarnwell::app {

class RequestDispatch;
struct Services;

class LifecycleObserver {
 public:
  virtual ~LifecycleObserver() = default;
  virtual void log(core::LogLevel level, const std::string& message) = 0;
  // true: "RUNNING" and a stop button; false: "STOPPED" and a start button.
  virtual void update_status(bool running) = 0;
  // The port was bound: show the address, then open the browser 450 ms later.
  virtual void on_server_started() = 0;
  // The server could not listen, or its accept loop failed: called after the
  // "Server crashed" line, with the lifecycle stopped. The window stays open.
  virtual void on_server_failed() {}
};

class ServerLifecycle {
 public:
  using Post = std::function<void(std::function<void()>)>;

  ServerLifecycle(Services& services, LifecycleObserver& observer, Post post);
  ~ServerLifecycle();  // stops a running server as stop_server does

  void start_server();
  // Ends every child program, stops serving and waits for the requests being
  // answered (those still running after a grace lose their connections).
  void stop_server(bool intentional = true);
  void toggle_server();

  bool server_running() const { return server_running_; }
  // The port actually bound (useful when PORT is 0), or 0 while not running.
  int bound_port() const;

 private:
  void start_tls(http::ThreadedHTTPServer& server);
  void run_server(unsigned long generation, std::shared_ptr<http::ThreadedHTTPServer> server);
  void _on_started(unsigned long generation);
  void halt_server();

  Services& services_;
  std::shared_ptr<const RequestDispatch> dispatch_;  // built at the first start, kept by the handler threads
  LifecycleObserver& observer_;
  Post post_;
  bool server_running_ = false;
  unsigned long generation_ = 0;
  std::thread server_thread_;
  std::shared_ptr<http::ThreadedHTTPServer> server_;
};

}  // namespace tarnwell::app

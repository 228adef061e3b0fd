#include "app/server_lifecycle.h"

#include <sys/resource.h>

#include "app/request_dispatch.h"
#include "app/services.h"
#include "app/tls_setup.h"
#include "core/config_store.h"
#include "core/data_paths.h"
#include "http/threaded_http_server.h"
#include "tools/child_process.h"
#include "tools/render_watch.h"

namespace tarnwell::app {

namespace {
// At a stop, child programs get SIGTERM and this long before SIGKILL.
constexpr auto CHILD_GRACE = std::chrono::seconds(2);

// Every open connection is a descriptor: take the most the system allows this
// process, so a burst of devices is not refused at the usual 1024.
void raise_open_file_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}
}  // namespace

ServerLifecycle::ServerLifecycle(Services& services, LifecycleObserver& observer, Post post)
    : services_(services), observer_(observer), post_(std::move(post)) {}

ServerLifecycle::~ServerLifecycle() {
  if (server_) halt_server();
  if (server_thread_.joinable()) server_thread_.join();
}

int ServerLifecycle::bound_port() const { return server_running_ && server_ ? server_->port() : 0; }

void ServerLifecycle::start_server() {
  if (server_running_) return;
  if (server_thread_.joinable()) server_thread_.join();  // a previous run that already ended
  unsigned long generation = ++generation_;
  tools::allow_children();
  tools::allow_renders();
  if (!dispatch_) dispatch_ = std::make_shared<RequestDispatch>(services_);
  server_ = std::make_shared<http::ThreadedHTTPServer>(*services_.config, dispatch_);
  observer_.log(core::LogLevel::info, "Starting server...");
  start_tls(*server_);
  server_thread_ = std::thread([this, generation, server = server_] { run_server(generation, server); });
  server_running_ = true;
}

// HTTPS on the same port whenever a certificate can be had; HTTP serves either way.
void ServerLifecycle::start_tls(http::ThreadedHTTPServer& server) {
  TlsSetup tls;
  try {
    tls = set_up_tls(*services_.config->config(), services_.config->file().parent_path(), core::get_data_dir(),
                     this_machine());
  } catch (const std::exception& e) {
    tls.level = core::LogLevel::error;
    tls.line = std::string("TLS is off, only HTTP is served: ") + e.what();
  }
  if (!tls.line.empty()) observer_.log(tls.level, tls.line);
  if (tls.context) {
    server.enable_tls(std::move(tls.context));
    services_.tls->set_on(tls.fingerprint);
  } else {
    services_.tls->set_off();
  }
}

void ServerLifecycle::run_server(unsigned long generation, std::shared_ptr<http::ThreadedHTTPServer> server) {
  try {
    core::ensure_upload_dirs();
    raise_open_file_limit();
    server->bind_and_listen("0.0.0.0", services_.config->port());
    post_([this, generation] { _on_started(generation); });
    server->serve_forever();
  } catch (const std::exception& e) {
    std::string error = e.what();
    post_([this, generation, error] {
      if (generation != generation_ || !server_running_) return;  // already stopped or restarted
      stop_server(false);
      observer_.log(core::LogLevel::error, "Server crashed: " + error);
      observer_.on_server_failed();
    });
  }
  server->server_close();
}

void ServerLifecycle::_on_started(unsigned long generation) {
  if (generation != generation_ || !server_running_) return;
  observer_.log(core::LogLevel::success, "Server started successfully");
  observer_.update_status(true);
  observer_.on_server_started();
}

// PDF renderings and child programs go first, so no request waits on one;
// then serving ends, and the requests being answered get a grace before their
// connections are cut. Afterwards no request touches the services.
void ServerLifecycle::halt_server() {
  tools::stop_renders();
  tools::stop_children(CHILD_GRACE);
  server_->shutdown();
  if (server_thread_.joinable()) server_thread_.join();
  server_->server_close();
  server_->finish_handlers(http::ServerTimeouts{}.stop_grace);
  tools::allow_children();  // no request is left that could start one
  tools::allow_renders();
  server_.reset();
}

void ServerLifecycle::stop_server(bool intentional) {
  if (server_) halt_server();
  ++generation_;  // reports still queued from the stopped run are ignored
  server_running_ = false;
  services_.tls->set_off();
  observer_.update_status(false);
  if (intentional)
    observer_.log(core::LogLevel::info, "Server stopped by user");
  else
    observer_.log(core::LogLevel::error, "Server stopped unexpectedly");
}

void ServerLifecycle::toggle_server() {
  if (server_running_)
    stop_server(true);
  else
    start_server();
}

}  // namespace tarnwell::app

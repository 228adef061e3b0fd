#include "app/headless.h"

#include "access/auth_manager.h"
#include "access/client_identity.h"
#include "app/event_loop.h"
#include "app/server_lifecycle.h"
#include "app/service_notify.h"
#include "app/services.h"
#include "app/stop_signals.h"
#include "app/terminal_qr.h"
#include "core/config_store.h"
#include "core/journal_stream.h"
#include "core/outgoing_address.h"
#include "http/tls_status.h"
#include "web/secure_address.h"

namespace tarnwell::app {
namespace {

class HeadlessObserver final : public LifecycleObserver {
 public:
  void log(core::LogLevel level, const std::string& message) override { core::log_line(level, message); }
  void update_status(bool) override {}
  void on_server_started() override {
    // Every event loop listens by now: a service manager may start what
    // depends on the server.
    notify_service("READY=1");
    std::string host = core::outgoing_ipv4_address().value_or("localhost");
    int port = lifecycle->bound_port();
    std::optional<std::string> fingerprint = tls->fingerprint();
    core::print_line("Server address: " + web::plain_url(host, port));
    if (fingerprint) {
      core::print_line("Secure address: " + web::secure_url(host, port));
      core::print_line("Certificate fingerprint (SHA-256): " + *fingerprint);
    }
    if (!approval_hint_shown) {
      approval_hint_shown = true;
      core::print_line("Approve devices at http://localhost:" + std::to_string(port) + "/admin-monitor");
    }
    try {
      std::string qr = render_terminal_qr(web::qr_url(host, port, fingerprint.has_value(), config->qr_secure()),
                                           !core::stdout_is_journal());
      if (qr.ends_with('\n')) qr.pop_back();
      core::print_line(qr);
    } catch (const std::exception& e) {
      core::print_line(std::string("QR code unavailable: ") + e.what());
    }
  }
  // Without a window nobody could press start again: the program ends with
  // status 1 rather than run on serving nothing.
  void on_server_failed() override {
    status = 1;
    loop->quit();
  }
  const http::TlsStatus* tls = nullptr;
  const core::ConfigStore* config = nullptr;
  ServerLifecycle* lifecycle = nullptr;
  EventLoop* loop = nullptr;
  bool approval_hint_shown = false;
  int status = 0;
};

}  // namespace

int run_headless(Services& services) {
  EventLoop loop;
  HeadlessObserver observer;
  ServerLifecycle lifecycle(services, observer, [&loop](std::function<void()> task) { loop.post(std::move(task)); });
  observer.lifecycle = &lifecycle;
  observer.tls = services.tls.get();
  observer.config = services.config.get();
  observer.loop = &loop;
  // Without a window, the terminal says when a device starts waiting for approval.
  services.auth_manager->set_request_listener([](const std::string& ip, const std::string& user_agent) {
    auto [device, browser] = access::describe_client(user_agent);
    core::log_line(core::LogLevel::info, "Device waiting for approval: " + ip + " (" + device + " - " + browser + ")");
  });

  {
    // Goes before the loop ends, so nothing is posted to a loop that is gone.
    StopSignalWatcher stop_signals([&loop, &lifecycle] {
      loop.post([&loop, &lifecycle] {
        notify_service("STOPPING=1");
        if (lifecycle.server_running()) lifecycle.stop_server(true);
        loop.quit();
      });
    });
    loop.post([&lifecycle] { lifecycle.start_server(); });
    loop.run();
  }
  return observer.status;
}

}  // namespace tarnwell::app

#include "app/headless.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

#include "app/config_store.h"
#include "app/event_loop.h"
#include "app/outgoing_address.h"
#include "app/server_lifecycle.h"
#include "app/services.h"
#include "app/terminal_qr.h"

namespace tarnwell::app {
namespace {

class HeadlessObserver final : public LifecycleObserver {
 public:
  void log(LogLevel level, const std::string& message) override { log_line(level, message); }
  void update_status(bool) override {}
  void on_server_started() override {
    std::string url = "http://" + outgoing_ipv4_address().value_or("localhost") + ":" +
                      std::to_string(lifecycle->bound_port());
    print_line("Server address: " + url);
    try {
      std::string qr = render_terminal_qr(url);
      if (qr.ends_with('\n')) qr.pop_back();
      print_line(qr);
    } catch (const std::exception& e) {
      print_line(std::string("QR code unavailable: ") + e.what());
    }
  }
  ServerLifecycle* lifecycle = nullptr;
};

}  // namespace

int run_headless(Services& services) {
  // Signals are taken by one waiting thread, never by whichever thread they hit.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  EventLoop loop;
  HeadlessObserver observer;
  ServerLifecycle lifecycle(services, observer, [&loop](std::function<void()> task) { loop.post(std::move(task)); });
  observer.lifecycle = &lifecycle;

  std::thread signal_waiter([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    loop.post([&] {
      if (lifecycle.server_running()) lifecycle.stop_server(true);
      loop.quit();
    });
  });
  signal_waiter.detach();

  loop.post([&] { lifecycle.start_server(); });
  loop.run();
  return 0;
}

}  // namespace tarnwell::app

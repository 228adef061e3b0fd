/*
 * Turns the stop signals into readable events on a signalfd, which one thread polls together with
 * an eventfd. The constructor blocks the signals, opens both descriptors and only then starts the
 * thread. The destructor writes to the eventfd, joins the thread and closes the descriptors last,
 * so the loop never polls a closed one.
 */
#include "app/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tarnwell::app {

namespace {
sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // The terminal closing or the ssh session ending: the program stops as it
  // does at SIGTERM, its children ended and their folders removed.
  sigaddset(&set, SIGHUP);
  return set;
}

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }
}  // namespace

void block_stop_signals() {
  sigset_t set = stop_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignalWatcher::StopSignalWatcher(std::function<void()> on_stop) : on_stop_(std::move(on_stop)) {
  block_stop_signals();
  sigset_t set = stop_set();
  signals_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (signals_fd_ < 0) fail("Cannot watch for stop signals");
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  // A constructor that throws gets no destructor call, so the descriptor already open is closed by
  // hand.
  if (wake_fd_ < 0) {
    ::close(signals_fd_);
    fail("Cannot watch for stop signals");
  }
  thread_ = std::thread([this] { watch(); });
}

StopSignalWatcher::~StopSignalWatcher() {
  std::uint64_t one = 1;
  while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::close(wake_fd_);
  ::close(signals_fd_);
}

void StopSignalWatcher::watch() {
  for (;;) {
    pollfd fds[2] = {{signals_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake-up is checked before the signals: when both are pending, the thread ends without
    // another call to on_stop_.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info;
      if (::read(signals_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) on_stop_();
    }
  }
}

}  // namespace tarnwell::app

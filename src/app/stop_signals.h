#pragma once
// SIGINT, SIGTERM and SIGHUP ask the program to stop. They are blocked in every
// thread and taken by one watching thread, which hands the request to the
// owner of the server lifecycle; they never end the process wherever they land.
#include <functional>
#include <thread>

namespace tarnwell::app {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread; called first in main, so
// every thread started later inherits the mask (child programs get a clear one).
void block_stop_signals();

class StopSignalWatcher {
 public:
  // `on_stop` runs on the watcher's thread at each SIGINT, SIGTERM or SIGHUP; it
  // should only queue the stop on the owner's thread.
  explicit StopSignalWatcher(std::function<void()> on_stop);
  // Ends the watching thread and waits for it: `on_stop` is not called after
  // this returns, so it may refer to an event loop that is going away.
  ~StopSignalWatcher();
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

 private:
  void watch();

  std::function<void()> on_stop_;
  int signals_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
};

}  // namespace tarnwell::app

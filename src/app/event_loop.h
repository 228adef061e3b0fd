#pragma once
// A single-threaded queue of closures with one-shot timers: the owner of the
// server lifecycle when there is no window (headless). The Qt window uses Qt's
// own event loop in its place.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace tarnwell::app {

class EventLoop {
 public:
  using Task = std::function<void()>;

  // Safe from any thread.
  void post(Task task);
  void post_delayed(std::chrono::milliseconds delay, Task task);
  void quit();

  // Runs tasks on the calling thread until quit().
  void run();

 private:
  struct Timer {
    std::chrono::steady_clock::time_point due;
    unsigned long seq;
    Task task;
  };
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::vector<Timer> timers_;
  unsigned long next_seq_ = 0;
  bool quit_ = false;
};

}  // namespace tarnwell::app

/*
 * Queues closures from other threads and runs them one at a time on the thread that is inside
 * run(). Tasks, timers and the quit flag share one mutex, and each change to them wakes the loop
 * through the condition variable.
 */
#include "app/event_loop.h"

#include <algorithm>

namespace tarnwell::app {

void EventLoop::post(Task task) {
  {
    std::lock_guard guard(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void EventLoop::post_delayed(std::chrono::milliseconds delay, Task task) {
  {
    std::lock_guard guard(mutex_);
    // The sequence number keeps timers with the same due time in the order they were posted.
    timers_.push_back({std::chrono::steady_clock::now() + delay, next_seq_++, std::move(task)});
  }
  wake_.notify_one();
}

void EventLoop::quit() {
  {
    std::lock_guard guard(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
}

void EventLoop::run() {
  std::unique_lock lock(mutex_);
  // The flag is looked at between tasks: the running task finishes, and those still queued are not
  // run.
  while (!quit_) {
    auto now = std::chrono::steady_clock::now();
    // Due timers become tasks, earliest first.
    std::sort(timers_.begin(), timers_.end(),
              [](const Timer& a, const Timer& b) { return a.due != b.due ? a.due < b.due : a.seq < b.seq; });
    // Due timers join the end of the queue, behind the tasks already posted.
    while (!timers_.empty() && timers_.front().due <= now) {
      tasks_.push_back(std::move(timers_.front().task));
      timers_.erase(timers_.begin());
    }
    if (tasks_.empty()) {
      if (timers_.empty())
        wake_.wait(lock);
      else
        wake_.wait_until(lock, timers_.front().due);
      // Waking proves nothing by itself: it may be spurious, a new timer or quit(), so everything
      // is checked again from the top.
      continue;
    }
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    // The task runs without the lock, so it can call post() or quit() itself without a deadlock.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace tarnwell::app

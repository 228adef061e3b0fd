#pragma once
// The connections of one event loop that time out after the same delay, in
// the order of their deadlines: as every one is added with the same delay,
// a new one always goes last, and the first is always the next to expire.
// Adding and removing cost nothing but a few pointers; the loop keeps one
// clock for all its lists instead of a timer for each connection.
#include <chrono>

namespace tarnwell::http {

using DeadlineClock = std::chrono::steady_clock;

template <class T>
class DeadlineList;

// Links a T carries while it is in a list.
template <class T>
struct DeadlineLinks {
  DeadlineClock::time_point deadline;
  T* prev = nullptr;
  T* next = nullptr;
  DeadlineList<T>* list = nullptr;  // the list it is in, if any
};

// T has a public member `DeadlineLinks<T> watch`.
template <class T>
class DeadlineList {
 public:
  explicit DeadlineList(std::chrono::milliseconds delay = {}) : delay_(delay) {}
  DeadlineList(const DeadlineList&) = delete;
  DeadlineList& operator=(const DeadlineList&) = delete;

  void set_delay(std::chrono::milliseconds delay) { delay_ = delay; }
  std::chrono::milliseconds delay() const { return delay_; }

  // Adds `item`, out of any list it was in, to expire `delay` after `now`.
  void push(T& item, DeadlineClock::time_point now) {
    if (item.watch.list) item.watch.list->remove(item);
    auto& w = item.watch;
    w.deadline = now + delay_;
    w.prev = last_;
    w.next = nullptr;
    w.list = this;
    (last_ ? last_->watch.next : first_) = &item;
    last_ = &item;
  }

  // Takes `item` out, when it is in this list.
  void remove(T& item) {
    auto& w = item.watch;
    if (w.list != this) return;
    (w.prev ? w.prev->watch.next : first_) = w.next;
    (w.next ? w.next->watch.prev : last_) = w.prev;
    w.prev = w.next = nullptr;
    w.list = nullptr;
  }

  bool contains(const T& item) const { return item.watch.list == this; }
  bool empty() const { return first_ == nullptr; }
  // The next to expire, or nullptr.
  T* first() const { return first_; }

 private:
  std::chrono::milliseconds delay_;
  T* first_ = nullptr;
  T* last_ = nullptr;
};

}  // namespace tarnwell::http

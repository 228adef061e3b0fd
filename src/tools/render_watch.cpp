/*
 * Keeps a process-wide list of drawings and raises their abort flags from one background thread
 * once their deadlines pass. A RenderWatch adds an entry on construction and removes it on
 * destruction, and its queries read that entry. The list, the reasons in each entry and the
 * refusing state share one mutex, which callers and the watcher thread both take. Stopping flags
 * the listed entries directly, without waiting for the watcher.
 */
#include "tools/render_watch.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "tools/tool_reply.h"

namespace tarnwell::tools {

using Clock = std::chrono::steady_clock;

// The flag is borrowed, so it must outlive the RenderWatch that holds this entry.
struct RenderWatch::Entry {
  int* abort_flag;
  Clock::time_point deadline;
  bool timed_out = false;
  bool stopped = false;
};

namespace {

// Atomic because the drawing may read the flag on another thread; relaxed is enough, since the
// reason is read under the mutex instead.
void raise_flag(int* flag) { __atomic_store_n(flag, 1, __ATOMIC_RELAXED); }

// One thread sets the flags of drawings whose deadline has passed; it starts
// with the first drawing and waits without a timer while none runs.
class Renders {
 public:
  RenderWatch::Entry* add(int* abort_flag, std::chrono::milliseconds time_out) {
    std::lock_guard guard(mutex_);
    if (refusing_) throw ToolError(503, "The server is stopping");
    if (!watcher_started_) {
      std::thread([this] { watch(); }).detach();
      watcher_started_ = true;
    }
    // A list keeps this address valid while other entries come and go.
    auto& entry = entries_.emplace_back(RenderWatch::Entry{abort_flag, Clock::now() + time_out});
    // The new deadline may be the earliest: a watcher sleeping 30 s must wake to notice one due in
    // 5 s.
    changed_.notify_all();
    return &entry;
  }

  // Flags are raised under the same mutex, so once this returns the flag is no longer written.
  void remove(RenderWatch::Entry* entry) {
    std::lock_guard guard(mutex_);
    entries_.remove_if([entry](const RenderWatch::Entry& e) { return &e == entry; });
  }

  void stop() {
    std::lock_guard guard(mutex_);
    refusing_ = true;
    for (auto& entry : entries_) {
      entry.stopped = true;
      raise_flag(entry.abort_flag);
    }
  }

  void allow() {
    std::lock_guard guard(mutex_);
    refusing_ = false;
  }

  int count() {
    std::lock_guard guard(mutex_);
    return static_cast<int>(entries_.size());
  }

  bool timed_out(const RenderWatch::Entry* entry) {
    std::lock_guard guard(mutex_);
    return entry->timed_out;
  }

  bool stopped(const RenderWatch::Entry* entry) {
    std::lock_guard guard(mutex_);
    return entry->stopped;
  }

 private:
  void watch() {
    std::unique_lock guard(mutex_);
    for (;;) {
      auto next = Clock::time_point::max();
      const auto now = Clock::now();
      for (auto& entry : entries_) {
        // Without this, a stopped drawing would later be marked as timed out too.
        if (entry.timed_out || entry.stopped) continue;
        if (entry.deadline <= now) {
          entry.timed_out = true;
          raise_flag(entry.abort_flag);
        } else if (entry.deadline < next) {
          next = entry.deadline;
        }
      }
      if (next == Clock::time_point::max())
        changed_.wait(guard);
      else
        changed_.wait_until(guard, next);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<RenderWatch::Entry> entries_;
  bool refusing_ = false;
  bool watcher_started_ = false;
};

// Never destroyed: the watcher thread uses it until the program ends.
Renders& renders() {
  static auto* RENDERS = new Renders;
  return *RENDERS;
}

}  // namespace

RenderWatch::RenderWatch(int* abort_flag, std::chrono::milliseconds time_out)
    : entry_(renders().add(abort_flag, time_out)) {}
RenderWatch::~RenderWatch() { renders().remove(entry_); }
bool RenderWatch::timed_out() const { return renders().timed_out(entry_); }
bool RenderWatch::stopped() const { return renders().stopped(entry_); }

void stop_renders() { renders().stop(); }
void allow_renders() { renders().allow(); }
int running_renders() { return renders().count(); }

}  // namespace tarnwell::tools

#pragma once
// Outside programs run as child processes: an argument list (never a shell),
// standard output and error captured, a time-out after which the child's whole
// process group is killed, and a machine-wide limit on how many run at once.
// Every running child is known until it has been reaped, so a stop of the
// server can end them all.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwell::tools {

struct ChildResult {
  int exit_status = -1;  // the exit code, or -1 when ended by a signal
  bool timed_out = false;
  std::string out;       // captured standard output (its last MAX_CAPTURED_BYTES)
  std::string err;       // captured standard error (likewise)
};

inline constexpr std::size_t MAX_CAPTURED_BYTES = 1 << 20;

// Runs argv[0] (a path) with the arguments argv[1..], standard input from
// /dev/null, in its own process group, with no descriptor of the server but the
// two pipes. Throws ToolError(500) when the child cannot be started, and
// ToolError(503) when children are stopped (see stop_children): no new child
// starts then, and a run whose child was ended by the stop fails.
ChildResult run_child(const std::vector<std::string>& argv, std::chrono::milliseconds time_out);

// From now on no child starts. Every running child's process group gets
// SIGTERM, and SIGKILL once `grace` has passed; returns when their runs have
// reaped them all (after a second `grace` at most). Safe from any thread.
void stop_children(std::chrono::milliseconds grace);
// Children may start again (a new start of the server).
void allow_children();
// Children started and not yet reaped.
int running_children();

// How many pieces of heavy work (FFmpeg, LibreOffice, a MuPDF rendering) may
// run at once: half the machine's cores, at least one. Waiting for a slot
// counts toward no time-out.
class ChildSlots {
 public:
  explicit ChildSlots(unsigned count);
  void acquire();
  void release();
  unsigned count() const { return count_; }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  unsigned count_;
  unsigned busy_ = 0;
};

ChildSlots& heavy_child_slots();

// A slot held for one run.
class ChildSlot {
 public:
  explicit ChildSlot(ChildSlots& slots) : slots_(slots) { slots_.acquire(); }
  ~ChildSlot() { slots_.release(); }
  ChildSlot(const ChildSlot&) = delete;
  ChildSlot& operator=(const ChildSlot&) = delete;

 private:
  ChildSlots& slots_;
};

}  // namespace tarnwell::tools

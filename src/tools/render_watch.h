#pragma once
// The MuPDF drawings under way, each with its deadline: when a deadline
// passes, or the server stops, the drawing's abort flag (its cookie's) is set,
// and MuPDF gives up soon after. A stop also refuses new drawings until they
// are allowed again. Safe from any thread.
#include <chrono>

namespace tarnwell::tools {

// One drawing, watched while this object lives. Throws ToolError(503) while
// drawings are stopped.
class RenderWatch {
 public:
  RenderWatch(int* abort_flag, std::chrono::milliseconds time_out);
  ~RenderWatch();
  RenderWatch(const RenderWatch&) = delete;
  RenderWatch& operator=(const RenderWatch&) = delete;

  // Why the flag was set, if it was.
  bool timed_out() const;
  bool stopped() const;

  struct Entry;

 private:
  Entry* entry_;
};

// Sets the abort flag of every drawing under way and refuses new ones.
void stop_renders();
// Drawings may start again (a new start of the server).
void allow_renders();
// Drawings being watched now.
int running_renders();

}  // namespace tarnwell::tools

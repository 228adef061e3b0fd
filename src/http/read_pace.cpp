/*
 * Keeps a running sum of bytes and waiting time for one window: wait_limit_ms caps the next wait
 * by it, record adds the outcome, and a window that ends short marks the pace broken for good.
 */
#include "http/read_pace.h"

#include <algorithm>

namespace tarnwell::http {

namespace {
std::string bytes_text(std::uint64_t n) {
  if (n >= 1024 && n % 1024 == 0) return std::to_string(n / 1024) + " KiB";
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}
}  // namespace

long long ReadPace::wait_limit_ms(long long idle_ms) const {
  if (floor_.bytes == 0 || got_ >= floor_.bytes) return idle_ms;
  long long left = std::chrono::duration_cast<std::chrono::milliseconds>(floor_.window - waited_).count();
  // The cast drops fractions, so 0.4 ms left would become 0, which a socket time-out reads as no
  // limit at all.
  left = std::max<long long>(left, 1);
  return idle_ms == NO_LIMIT ? left : std::min(idle_ms, left);
}

void ReadPace::record(std::size_t n, Clock::duration waited) {
  if (floor_.bytes == 0 || broken_) return;
  got_ += n;
  waited_ += waited;
  // The floor is judged only once the window's waiting is used up.
  if (waited_ < floor_.window) return;
  if (got_ < floor_.bytes) {
    broken_ = true;
    return;
  }
  got_ = 0;  // a new window: what came early does not pay for a later stall
  waited_ = {};
}

std::string ReadPace::broken_text() const {
  return "less than " + bytes_text(floor_.bytes) + " of the body in " + duration_text(floor_.window);
}

}  // namespace tarnwell::http

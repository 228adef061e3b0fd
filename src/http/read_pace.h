#pragma once
// The least a peer must send while a handler waits for its body: at least
// `bytes` in every `window` of waiting. Only time spent waiting for the peer
// counts, so a handler that is busy elsewhere before it reads on does not
// charge the peer for it. Without a floor, a peer that sends one byte just
// before each idle limit would hold its handler for ever.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwell::http {

struct ReadFloor {
  std::uint64_t bytes = 0;  // 0: no floor
  std::chrono::milliseconds window{30000};
};

class ReadPace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr long long NO_LIMIT = -1;

  explicit ReadPace(ReadFloor floor = {}) : floor_(floor) {}

  // How long the next wait may last, in milliseconds (at least 1): the idle
  // limit (NO_LIMIT: none), or less while the window is short of its bytes.
  long long wait_limit_ms(long long idle_ms) const;
  // A read came back with `n` bytes after waiting `waited`.
  void record(std::size_t n, Clock::duration waited);
  bool active() const { return floor_.bytes != 0; }
  bool broken() const { return broken_; }
  // Why a broken floor ended the connection, e.g. "less than 30 KiB of the body in 30 s".
  std::string broken_text() const;

 private:
  ReadFloor floor_;
  std::uint64_t got_ = 0;     // in the current window
  Clock::duration waited_{};  // in the current window
  bool broken_ = false;
};

}  // namespace tarnwell::http

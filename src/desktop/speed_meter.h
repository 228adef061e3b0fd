#pragma once
// The transfer speed shown by the window: how fast the shared folder grows,
// averaged over the last five samples and decaying while nothing arrives.
#include <cstdint>
#include <deque>

namespace tarnwell::desktop {

inline constexpr double STATS_MIN_INTERVAL_SEC = 0.5;
inline constexpr std::size_t SPEED_HISTORY_LENGTH = 5;
inline constexpr double SPEED_DECAY = 0.8;

struct SpeedMeter {
  explicit SpeedMeter(double start_time) : prev_time(start_time) {}

  // Takes one sample of the folder. Returns false, changing nothing, when less
  // than half a second has passed since the previous sample.
  bool sample(std::uint64_t file_count, std::uint64_t total_size, double now);

  std::uint64_t prev_file_count = 0;
  std::uint64_t prev_total_size = 0;
  double prev_time;
  double current_speed = 0;          // bytes per second, never negative
  std::deque<double> speed_history;  // oldest first
};

}  // namespace tarnwell::desktop

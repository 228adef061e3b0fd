/*
 * Turns successive folder totals into a smoothed speed: each accepted sample adds one rate to a
 * bounded history, whose mean, floored at zero, becomes the current speed.
 */
#include "desktop/speed_meter.h"

#include <numeric>

namespace tarnwell::desktop {

bool SpeedMeter::sample(std::uint64_t file_count, std::uint64_t total_size, double now) {
  const double interval = now - prev_time;
  if (interval < STATS_MIN_INTERVAL_SEC) return false;

  // Signed: deleting files makes the instantaneous speed negative.
  const double size_change = static_cast<double>(total_size) - static_cast<double>(prev_total_size);
  speed_history.push_back(size_change / interval);
  if (speed_history.size() > SPEED_HISTORY_LENGTH) speed_history.pop_front();

  double average = std::accumulate(speed_history.begin(), speed_history.end(), 0.0) /
                   static_cast<double>(speed_history.size());
  if (size_change <= 0 && average > 0) {
    average *= SPEED_DECAY;
    // Overwriting the history makes the decay compound: five entries of 80 plus an idle 0 average
    // 64, stored as 51.2.
    for (double& v : speed_history) v = average;
  }
  current_speed = average > 0 ? average : 0;

  prev_file_count = file_count;
  prev_total_size = total_size;
  prev_time = now;
  return true;
}

}  // namespace tarnwell::desktop

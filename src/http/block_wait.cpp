/*
 * Sets how many bytes a socket should hold before poll() reports it readable, and works out how
 * long that poll may last.
 */
#include "http/block_wait.h"

#include <sys/socket.h>

#include <algorithm>

namespace tarnwell::http {

void LowWaterMark::set(std::size_t bytes) {
  bytes = std::clamp<std::size_t>(bytes, 1, BODY_BLOCK_MARK);
  if (bytes == value_) return;
  int mark = static_cast<int>(bytes);
  // value_ follows only a successful call, so a mark that failed is tried again by the next set.
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark) == 0) value_ = bytes;
}

namespace {
long long waited_ms(ReadPace::Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(ReadPace::Clock::now() - since).count();
}
}  // namespace

int block_wait_ms(const ReadPace& pace, long long idle_ms, ReadPace::Clock::time_point stalled_since) {
  long long limit = BLOCK_GATHER.count();
  if (idle_ms != ReadPace::NO_LIMIT) limit = std::min(limit, idle_ms - waited_ms(stalled_since));
  long long floor = pace.wait_limit_ms(ReadPace::NO_LIMIT);
  if (floor != ReadPace::NO_LIMIT) limit = std::min(limit, floor);
  // poll() takes a negative time as no limit, so an overdue wait becomes 0: an idle limit of 1000
  // ms stalled for 1200 ms leaves -200.
  return static_cast<int>(std::max<long long>(limit, 0));
}

bool idle_limit_reached(long long idle_ms, ReadPace::Clock::time_point stalled_since) {
  return idle_ms != ReadPace::NO_LIMIT && waited_ms(stalled_since) >= idle_ms;
}

}  // namespace tarnwell::http

#pragma once
// Waiting for a block of a request body rather than for each network segment.
// A sender on the same machine pays for every wake-up of the reading thread,
// and a body arrives in segments of 16 KiB: the socket's low-water mark
// (SO_RCVLOWAT) makes poll() report it readable only once a block is queued,
// the peer has ended or the kernel runs short of buffer. Bytes never wait
// long for the rest of their block: each wait lasts at most BLOCK_GATHER,
// after which whatever arrived is taken.
#include <chrono>
#include <cstddef>

#include "http/read_pace.h"

namespace tarnwell::http {

// The most a body read waits for at once.
inline constexpr std::size_t BODY_BLOCK_MARK = 256 * 1024;
// The longest bytes wait for the rest of their block.
inline constexpr std::chrono::milliseconds BLOCK_GATHER{200};

// The low-water mark of one socket, set only when it changes; back to 1 when
// this goes, so the event loop finds the socket as it left it.
class LowWaterMark {
 public:
  explicit LowWaterMark(int fd) : fd_(fd) {}
  ~LowWaterMark() { set(1); }
  LowWaterMark(const LowWaterMark&) = delete;
  LowWaterMark& operator=(const LowWaterMark&) = delete;

  // A failure leaves the mark where it was: waits then end earlier, never later.
  void set(std::size_t bytes);

 private:
  int fd_;
  std::size_t value_ = 1;
};

// How long the next poll for a block may last, in milliseconds: at most
// BLOCK_GATHER, the idle limit left since `stalled_since` (idle_ms of
// ReadPace::NO_LIMIT: none) and what the read floor allows. At least 0.
int block_wait_ms(const ReadPace& pace, long long idle_ms, ReadPace::Clock::time_point stalled_since);

// True once a wait without progress since `stalled_since` has lasted the idle limit.
bool idle_limit_reached(long long idle_ms, ReadPace::Clock::time_point stalled_since);

}  // namespace tarnwell::http

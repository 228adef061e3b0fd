#pragma once
// A connected TCP socket, handed over non-blocking, as a blocking Transport for
// one handler thread. Bytes already read while the request head was collected
// come first. Calls run non-blocking while the socket keeps up; the first one
// that would wait turns the socket blocking with the idle limit as its send
// and receive time-outs (the destructor turns it back). A wait that makes no
// progress for the idle limit ends the connection: the call throws
// std::system_error(ETIMEDOUT) that says so, and so does every later call.
// With a read floor, reads that fall below it end the connection the same way.
// File bodies go out with sendfile(2).
#include <chrono>
#include <string>

#include "http/block_wait.h"
#include "http/pending_bytes.h"
#include "http/read_pace.h"
#include "http/transport.h"

namespace tarnwell::http {

class SocketTransport final : public Transport {
 public:
  // idle_limit of zero: wait for ever.
  explicit SocketTransport(int fd, std::string pending = {},
                           std::chrono::milliseconds idle_limit = std::chrono::milliseconds::zero());
  ~SocketTransport() override;
  SocketTransport(const SocketTransport&) = delete;
  SocketTransport& operator=(const SocketTransport&) = delete;

  std::size_t read_some(char* data, std::size_t size) override;
  // Polls with the socket's low-water mark at the block, then takes what is
  // there without blocking.
  std::size_t read_block(char* data, std::size_t size) override;
  void write_all(std::string_view data) override;
  std::uint64_t send_file_range(int fd, std::uint64_t offset, std::uint64_t count) override;
  bool peer_gone() const override;

  // Reads from now on must keep above `floor`.
  void set_read_floor(ReadFloor floor) { pace_ = ReadPace(floor); }

  // True once a wait ran out of time or the connection failed.
  bool broken() const { return error_ != 0; }
  bool timed_out() const { return timed_out_; }
  // Why the connection timed out, e.g. "no progress for 120 s".
  const std::string& timeout_text() const { return timeout_text_; }

 private:
  // Called when a call would wait: the first time the socket turns blocking;
  // after that, a call that would wait has waited for the idle limit.
  void would_wait(const char* what);
  // Blocking reads wait at most what the idle limit and the read floor allow.
  void limit_read_wait();
  [[noreturn]] void fail(int error, const char* what);
  [[noreturn]] void time_out(std::string text);
  void check_usable(const char* what) const;
  std::string stalled_text() const;

  int fd_;
  PendingBytes pending_;
  LowWaterMark low_water_;
  long long idle_limit_ms_;
  ReadPace pace_;
  long long read_wait_ms_ = 0;  // the receive time-out the socket has (0: none)
  bool blocking_ = false;
  bool was_non_blocking_ = false;
  int error_ = 0;
  bool timed_out_ = false;
  std::string timeout_text_;
};

}  // namespace tarnwell::http

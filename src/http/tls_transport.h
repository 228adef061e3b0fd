#pragma once
// A connection's TLS session, after its handshake and head, as a blocking
// Transport for one handler thread. Decrypted bytes already read with the
// head come first. The socket stays non-blocking: a call that must wait
// polls the socket for at most the idle limit, and a wait without progress
// for that long ends the connection (std::system_error(ETIMEDOUT), and so
// does every later call); with a read floor, so do reads that fall below
// it. File bodies go out with the kernel's TLS
// (SSL_sendfile) where the session has it, otherwise read in large blocks
// and encrypted here.
#include <chrono>
#include <memory>
#include <string>

#include "http/block_wait.h"
#include "http/pending_bytes.h"
#include "http/read_pace.h"
#include "http/transport.h"

using SSL = struct ssl_st;

namespace tarnwell::http {

class TlsTransport final : public Transport {
 public:
  // idle_limit of zero: wait for ever.
  TlsTransport(SSL* ssl, int fd, std::string pending = {},
               std::chrono::milliseconds idle_limit = std::chrono::milliseconds::zero());
  TlsTransport(const TlsTransport&) = delete;
  TlsTransport& operator=(const TlsTransport&) = delete;

  std::size_t read_some(char* data, std::size_t size) override;
  // What the session holds first; then polls with the socket's low-water
  // mark at the block's encrypted bytes and decrypts what is there.
  std::size_t read_block(char* data, std::size_t size) override;
  void write_all(std::string_view data) override;
  std::uint64_t send_file_range(int fd, std::uint64_t offset, std::uint64_t count) override;
  bool peer_gone() const override;

  // Sends the session's end (close_notify) without waiting for the peer's.
  void close_notify();

  // Reads from now on must keep above `floor`.
  void set_read_floor(ReadFloor floor) { pace_ = ReadPace(floor); }

  bool broken() const { return error_ != 0; }
  bool timed_out() const { return timed_out_; }
  // Why the connection timed out, e.g. "no progress for 120 s".
  const std::string& timeout_text() const { return timeout_text_; }

 private:
  // Waits for the socket to be readable (or writable); throws at the idle
  // limit, or for a read (`paced`) when the floor is broken.
  void wait(bool for_read, const char* what, bool paced = false);
  [[noreturn]] void fail(int error, const std::string& what);
  [[noreturn]] void time_out(std::string text);
  void check_usable(const char* what) const;
  std::string stalled_text() const;

  SSL* ssl_;
  int fd_;
  PendingBytes pending_;
  LowWaterMark low_water_;
  long long idle_limit_ms_;
  ReadPace pace_;
  int error_ = 0;
  bool timed_out_ = false;
  std::string timeout_text_;
  std::unique_ptr<char[]> file_block_;
};

}  // namespace tarnwell::http

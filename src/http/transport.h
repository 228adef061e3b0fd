#pragma once
// The byte stream under one request: a TCP socket in the server, a pair of
// strings in tests. The handler never sees which.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwell::http {

class Transport {
 public:
  virtual ~Transport() = default;
  // Reads up to `size` bytes; returns 0 at the end of the stream. Throws on error.
  virtual std::size_t read_some(char* data, std::size_t size) = 0;
  // Reads up to `size` bytes of a request body, as read_some does but
  // waiting, within the same time-outs, for a block of them (up to 256 KiB)
  // rather than for the first segment: see block_wait.h. The caller never
  // asks for more than the body still lacks.
  virtual std::size_t read_block(char* data, std::size_t size) { return read_some(data, size); }
  // Writes everything or throws.
  virtual void write_all(std::string_view data) = 0;
  // Sends `count` bytes of file `fd` from `offset`; returns the bytes sent
  // (short only when the file ended early). Throws on a connection error.
  virtual std::uint64_t send_file_range(int fd, std::uint64_t offset, std::uint64_t count) = 0;
  // True once the peer has ended its side of the connection (closed it,
  // ended its sending side or reset it): an answer still being prepared
  // would reach no one. Never waits. A stream in memory has no peer to lose.
  virtual bool peer_gone() const { return false; }
};

// In-memory transport: reads from `input` (its end is the stream's end) and
// appends to `output`. The event loop answers requests from memory through
// it; tests and fuzzing use it too.
class StringTransport final : public Transport {
 public:
  explicit StringTransport(std::string input) : input_(std::move(input)) {}
  std::size_t read_some(char* data, std::size_t size) override;
  void write_all(std::string_view data) override { output_.append(data); }
  std::uint64_t send_file_range(int fd, std::uint64_t offset, std::uint64_t count) override;
  const std::string& output() const { return output_; }
  std::string take_output() { return std::move(output_); }

 private:
  std::string input_;
  std::size_t pos_ = 0;
  std::string output_;
};

}  // namespace tarnwell::http

#pragma once
// Collects the bytes of a request head as they arrive on a non-blocking
// socket and says when the head reader (read_request_head) would finish with
// them alone: at the empty line that ends the head, at a line over its limit,
// or at the first line or header that it refuses. Only then does a request
// need a handler thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwell::http {

class HeadCollector {
 public:
  // Appends received bytes; returns true once the head is complete.
  bool add(std::string_view bytes);
  bool complete() const { return complete_; }
  // The bytes of the head up to its empty line, once that was found; 0 when
  // the head ended some other way (a refused line) or is not complete.
  std::size_t head_size() const { return head_size_; }
  bool empty() const { return bytes_.empty(); }
  std::size_t size() const { return bytes_.size(); }
  std::string_view bytes() const { return bytes_; }
  // The method and target of a request line of three words between single
  // spaces (no tab), as a complete head begins; false for any other line.
  bool request_line(std::string_view& method, std::string_view& target) const;
  // Everything received, body bytes after the head included.
  std::string take() { return std::move(bytes_); }

 private:
  bool reader_would_finish() const;

  std::string bytes_;
  std::size_t line_start_ = 0;  // where the line being received begins
  std::size_t probed_size_ = 0;
  std::size_t head_size_ = 0;
  bool complete_ = false;
};

}  // namespace tarnwell::http

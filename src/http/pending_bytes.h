#pragma once
// Bytes a connection received before its transport took over (the head and
// the start of the body, read by the event loop), handed out first.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace tarnwell::http {

class PendingBytes {
 public:
  explicit PendingBytes(std::string bytes) : bytes_(std::move(bytes)) {}

  bool empty() const { return pos_ == bytes_.size(); }
  // Copies up to `size` of them to `data`; their memory goes once all are taken.
  std::size_t take(char* data, std::size_t size) {
    std::size_t n = std::min(size, bytes_.size() - pos_);
    std::memcpy(data, bytes_.data() + pos_, n);
    pos_ += n;
    if (pos_ == bytes_.size()) {
      std::string().swap(bytes_);
      pos_ = 0;
    }
    return n;
  }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

}  // namespace tarnwell::http

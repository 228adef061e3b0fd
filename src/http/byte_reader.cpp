/*
 * Serves lines and body bytes from one buffer, so bytes read past the head go to the body before
 * the transport is asked again. Taking bytes moves begin_ towards end_; when the two are equal the
 * buffer is empty.
 */
#include "http/byte_reader.h"

#include <algorithm>
#include <cstring>

namespace tarnwell::http {

// Overwrites the buffer, so it may run only once begin_ has reached end_.
bool ByteReader::fill() {
  begin_ = 0;
  end_ = transport_.read_some(buffer_, BUFFER_SIZE);
  return end_ > 0;
}

std::string ByteReader::read_line(std::size_t limit) {
  std::string line;
  while (line.size() < limit) {
    if (begin_ == end_ && !fill()) break;
    // With a limit of 10 and 7 bytes in the line, at most 3 more are searched and taken; the rest
    // stay buffered.
    std::size_t avail = std::min(end_ - begin_, limit - line.size());
    const char* start = buffer_ + begin_;
    const void* nl = std::memchr(start, '\n', avail);
    std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : avail;
    line.append(start, take);
    begin_ += take;
    if (nl) break;
  }
  return line;
}

std::size_t ByteReader::take_buffered(char* data, std::size_t size) {
  std::size_t n = std::min(size, end_ - begin_);
  std::memcpy(data, buffer_ + begin_, n);
  begin_ += n;
  return n;
}

std::size_t ByteReader::read_some(char* data, std::size_t size) {
  if (size == 0) return 0;
  if (begin_ < end_) return take_buffered(data, size);
  return transport_.read_some(data, size);  // large reads skip the buffer
}

std::size_t ByteReader::read_block(char* data, std::size_t size) {
  if (size == 0) return 0;
  if (begin_ < end_) return take_buffered(data, size);
  return transport_.read_block(data, size);
}

}  // namespace tarnwell::http

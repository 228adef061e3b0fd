#pragma once
// Buffered reading over a Transport: lines for the request head, then exactly
// the declared number of body bytes.
#include <cstddef>
#include <string>

#include "http/transport.h"

namespace tarnwell::http {

class ByteReader {
 public:
  explicit ByteReader(Transport& transport) : transport_(transport) {}

  // Reads one line including its "\n", at most `limit` bytes (like readline(limit)).
  // Returns fewer bytes than a full line when the limit or the end of the stream
  // is reached first.
  std::string read_line(std::size_t limit);

  // Reads what is there, at most `size` bytes; 0 only at the end of the stream.
  std::size_t read_some(char* data, std::size_t size);
  // The same for a body: buffered bytes first, then the transport's read_block.
  std::size_t read_block(char* data, std::size_t size);

 private:
  bool fill();
  std::size_t take_buffered(char* data, std::size_t size);

  Transport& transport_;
  static constexpr std::size_t BUFFER_SIZE = 16384;
  char buffer_[BUFFER_SIZE];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace tarnwell::http

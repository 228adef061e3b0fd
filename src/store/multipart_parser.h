#pragma once
// A streaming multipart/form-data parser. Bytes are fed in pieces of any size;
// part bodies are handed to the sink as they arrive, so memory stays bounded by
// the largest piece fed plus the boundary and one part's headers.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwell::store {

struct MultipartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PartInfo {
  std::string name;                     // the disposition's name
  std::optional<std::string> filename;  // the disposition's filename, when present
  std::string content_type;
};

class MultipartSink {
 public:
  virtual ~MultipartSink() = default;
  virtual void part_begin(const PartInfo& part) = 0;
  virtual void part_data(std::string_view data) = 0;
  virtual void part_end() = 0;
};

// The boundary parameter of a multipart/form-data Content-Type, unquoted;
// nullopt when the type is not multipart/form-data or has no usable boundary.
std::optional<std::string> multipart_boundary(std::string_view content_type);

class MultipartParser {
 public:
  static constexpr std::size_t MAX_HEADER_BYTES = 16384;  // one part's header block

  MultipartParser(std::string_view boundary, MultipartSink& sink);

  // Throws MultipartError for a body that breaks the format.
  void feed(std::string_view data);
  // The body has ended; throws MultipartError unless the closing boundary was seen.
  void finish();
  bool done() const { return state_ == State::done; }

 private:
  enum class State { preamble, headers, data, done };
  enum class Follow { more, closing, next, data };

  void run();
  Follow follows(std::size_t at) const;
  void parse_headers(std::string_view block);

  std::string delimiter_;  // CRLF "--" boundary
  MultipartSink& sink_;
  State state_ = State::preamble;
  std::string pending_;  // bytes fed but not yet consumed
  std::size_t pos_ = 0;  // consumed prefix of pending_
  bool in_part_ = false;
};

}  // namespace tarnwell::store

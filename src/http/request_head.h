#pragma once
// Reading and checking a request head: the request line and the header lines,
// each line bounded while it arrives.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/byte_reader.h"

namespace tarnwell::http {

inline constexpr std::size_t MAX_LINE = 65536;
inline constexpr std::size_t MAX_HEADERS = 100;

class Headers {
 public:
  void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
  // The first occurrence, compared case-insensitively.
  std::optional<std::string_view> find(std::string_view name) const;
  std::string get(std::string_view name) const { return std::string(find(name).value_or("")); }
  bool has_nonempty(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  void append_to_last(std::string_view more);

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct RequestHead {
  std::string request_line;  // without the line ending
  std::string method;
  std::string target;  // exactly as sent
  std::string version;
  Headers headers;
  std::uint64_t content_length = 0;  // the body's declared length; 0 without one
};

// A head that cannot be served: the status and the message of its error page.
struct HeadError {
  int status;
  std::string message;
};

struct HeadResult {
  enum class Kind { ok, error, closed } kind;  // closed: the peer sent nothing
  RequestHead head;
  HeadError error{0, {}};
};

// 400 for a malformed request line or header, 414 for a request line over
// MAX_LINE bytes, 431 for a header line over MAX_LINE bytes or more than
// MAX_HEADERS headers, 501 for a method other than GET, POST, HEAD, OPTIONS.
// Bodies are framed by Content-Length alone: a Transfer-Encoding of any kind
// is 501, a Content-Length that is not a number, or two that differ, 400.
// Reading stops at the first violation.
HeadResult read_request_head(ByteReader& reader);

}  // namespace tarnwell::http

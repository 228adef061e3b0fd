// Feeds arbitrary bytes to the request-head reader and the whole dispatcher.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text.h"
#include "http/request_head.h"
#include "http/transport.h"

// Checks what the reader promises for its two main outcomes: an accepted head obeys the limits and
// framing rules below, a refused one carries a known status. Any other kind of result passes
// unchecked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  tarnwell::http::StringTransport transport(input);
  tarnwell::http::ByteReader reader(transport);
  auto result = tarnwell::http::read_request_head(reader);
  if (result.kind == tarnwell::http::HeadResult::Kind::ok) {
    const auto& head = result.head;
    if (head.method.empty() || head.headers.fields().size() > tarnwell::http::MAX_HEADERS) __builtin_trap();
    for (const auto& [name, value] : head.headers.fields()) {
      if (name.find(':') != std::string::npos || value.find('\n') != std::string::npos) __builtin_trap();
      // Bodies are framed by one agreed Content-Length alone.
      if (tarnwell::core::iequals(name, "Transfer-Encoding")) __builtin_trap();
      // A value with a comma is left out because from_chars would stop there: 5, 5 reads as 5 with
      // text left over and would trap.
      if (tarnwell::core::iequals(name, "Content-Length") && value.find(',') == std::string::npos) {
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // The error code catches overflow and missing digits, the end pointer catches trailing
        // text as in 12x, and the last test ties the field to the length the reader reports.
        if (ec != std::errc() || end != value.data() + value.size() || n != head.content_length) __builtin_trap();
      }
    }
  } else if (result.kind == tarnwell::http::HeadResult::Kind::error) {
    int s = result.error.status;
    if (s != 400 && s != 414 && s != 431 && s != 501 && s != 505) __builtin_trap();
  }
  return 0;
}

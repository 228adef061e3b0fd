// Feeds arbitrary bytes, in pieces of arbitrary sizes, to the head collector
// of the event loop and checks it against the head reader: complete in the
// piece where the reader stops, and never while the reader would wait for more.
// The loop's quick look for proxy headers sees every one the reader sees, its
// look at the request line (which picks the requests answered on the loop)
// names what the reader reads, and the head it measures is what the reader
// took.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "http/byte_reader.h"
#include "http/head_collector.h"
#include "http/proxy_headers.h"
#include "http/request_head.h"
#include "http/transport.h"

namespace {
using namespace tarnwell::http;

// Hands the reader one byte per read, so its count is what it consumed.
struct OneByteAtATime final : Transport {
  explicit OneByteAtATime(const std::string& s) : text(s) {}
  std::size_t read_some(char* data, std::size_t size) override {
    if (pos == text.size()) {
      wanted_more = true;
      return 0;
    }
    if (size == 0) return 0;
    data[0] = text[pos++];
    return 1;
  }
  void write_all(std::string_view) override {}
  std::uint64_t send_file_range(int, std::uint64_t, std::uint64_t) override { return 0; }
  const std::string& text;
  std::size_t pos = 0;
  bool wanted_more = false;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t step = 1 + data[0] % 64;  // the first byte picks the piece size
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

  OneByteAtATime stream(input);
  ByteReader reader(stream);
  HeadResult parsed = read_request_head(reader);
  if (parsed.kind == HeadResult::Kind::ok) {
    bool proxied = false;
    for (auto name : PROXY_HEADERS) proxied |= parsed.head.headers.has_nonempty(name);
    if (proxied && !head_names_proxy(input)) __builtin_trap();
  }
  std::optional<std::size_t> needed;
  if (!stream.wanted_more) needed = stream.pos;

  HeadCollector collector;
  for (std::size_t pos = 0; pos < input.size(); pos += step) {
    std::size_t piece = std::min(step, input.size() - pos);
    if (collector.add(std::string_view(input).substr(pos, piece))) {
      std::size_t at = pos + piece;
      if (!needed || *needed > at || at - *needed >= piece) __builtin_trap();
      std::string_view method, target;
      bool accepted = parsed.kind == HeadResult::Kind::ok;
      if (accepted && collector.request_line(method, target) &&
          (method != parsed.head.method || target != parsed.head.target))
        __builtin_trap();
      if (accepted && collector.head_size() != 0 && collector.head_size() != *needed) __builtin_trap();
      return 0;
    }
  }
  if (needed) __builtin_trap();  // the reader would have finished
  return 0;
}

#include "http/head_collector.h"

#include <algorithm>
#include <cstring>

#include "http/request_head.h"
#include "http/transport.h"

namespace tarnwell::http {

namespace {
// Heads up to this size are checked by the real reader after every new line;
// larger ones each time they have doubled, so a head sent one line at a time
// costs linear work.
constexpr std::size_t PROBE_EVERY_LINE = 65536;
// A head this large has passed the reader's limits unless its lines are
// continuations; the reader then takes over on the handler thread.
constexpr std::size_t MAX_COLLECTED = (MAX_HEADERS + 2) * (MAX_LINE + 2);

// The collected bytes as a stream that ends where they end, noting whether the
// reader asked for more than there is.
class CollectedBytes final : public Transport {
 public:
  explicit CollectedBytes(std::string_view bytes) : bytes_(bytes) {}
  std::size_t read_some(char* data, std::size_t size) override {
    std::size_t n = std::min(size, bytes_.size() - pos_);
    if (n == 0) exhausted = true;
    std::memcpy(data, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void write_all(std::string_view) override {}
  std::uint64_t send_file_range(int, std::uint64_t, std::uint64_t) override { return 0; }
  bool exhausted = false;

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};
}  // namespace

bool HeadCollector::reader_would_finish() const {
  CollectedBytes stream(bytes_);
  ByteReader reader(stream);
  read_request_head(reader);
  return !stream.exhausted;
}

bool HeadCollector::add(std::string_view more) {
  if (complete_ || more.empty()) return complete_;
  std::size_t from = bytes_.size();
  bytes_.append(more);
  bool new_line = false;
  for (std::size_t pos = from; pos < bytes_.size();) {
    const void* found = std::memchr(bytes_.data() + pos, '\n', bytes_.size() - pos);
    if (!found) break;
    std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(found) - bytes_.data());
    std::size_t length = nl + 1 - line_start_;  // with its "\n"
    // An empty line ends the head (or, first, is a malformed request line);
    // a line over the limit is refused where it stands.
    if (length == 1 || (length == 2 && bytes_[line_start_] == '\r')) {
      if (line_start_ > 0) head_size_ = nl + 1;  // not an empty request line
      return complete_ = true;
    }
    if (length > MAX_LINE) return complete_ = true;
    line_start_ = nl + 1;
    pos = nl + 1;
    new_line = true;
  }
  if (bytes_.size() - line_start_ > MAX_LINE || bytes_.size() > MAX_COLLECTED) return complete_ = true;
  // A refused request line or header ends the reader before the empty line.
  if (new_line && (bytes_.size() <= PROBE_EVERY_LINE || bytes_.size() >= 2 * probed_size_)) {
    probed_size_ = bytes_.size();
    if (reader_would_finish()) return complete_ = true;
  }
  return false;
}

bool HeadCollector::request_line(std::string_view& method, std::string_view& target) const {
  std::string_view line(bytes_);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.find('\t') != std::string_view::npos) return false;  // the reader splits at tabs too
  auto first = line.find(' ');
  if (first == std::string_view::npos) return false;
  auto second = line.find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1 || line.find(' ', second + 1) != std::string_view::npos)
    return false;
  method = line.substr(0, first);
  target = line.substr(first + 1, second - first - 1);
  return !method.empty() && second + 1 < line.size();
}

}  // namespace tarnwell::http

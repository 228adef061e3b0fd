// Feeds arbitrary bodies to the multipart parser in pieces whose sizes come
// from the input, and checks that part data never exceeds what was fed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/multipart_parser.h"

namespace {

class CheckingSink : public tarnwell::store::MultipartSink {
 public:
  void part_begin(const tarnwell::store::PartInfo& info) override {
    if (open) __builtin_trap();  // a part began inside another
    open = true;
    (void)info;
  }
  void part_data(std::string_view data) override {
    if (!open) __builtin_trap();
    bytes += data.size();
  }
  void part_end() override {
    if (!open) __builtin_trap();
    open = false;
  }
  bool open = false;
  std::size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t step = 1 + data[0] % 64;
  std::string boundary = data[1] % 2 ? "b" : "----WebKitFormBoundary7MA4YWxkTrZu0gW";
  std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  CheckingSink sink;
  try {
    tarnwell::store::MultipartParser parser(boundary, sink);
    for (std::size_t i = 0; i < body.size(); i += step) parser.feed(body.substr(i, step));
    parser.finish();
    if (sink.open) __builtin_trap();  // finished with a part still open
  } catch (const tarnwell::store::MultipartError&) {
  }
  if (sink.bytes > body.size()) __builtin_trap();
  // The content-type reader must cope with anything too.
  tarnwell::store::multipart_boundary(body.substr(0, 300));
  return 0;
}

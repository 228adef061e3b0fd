// The percent decoder, the query parser and the path parser on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/url_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  using namespace tarnwell::http;
  // Encoding must be reversible for every byte, including NUL and invalid UTF-8.
  if (percent_decode(percent_encode(input)) != input) __builtin_trap();
  std::string decoded = percent_decode(input, true);
  // Decoding may shrink text, as %41 turns three bytes into one, but never lengthen it.
  if (decoded.size() > input.size()) __builtin_trap();
  for (const auto& [name, value] : parse_query(input))
    if (name.size() + value.size() > input.size()) __builtin_trap();
  std::string path = parsed_path(input);
  // The path must stop before any query or fragment.
  if (path.size() > input.size() || path.find('?') != std::string::npos || path.find('#') != std::string::npos)
    __builtin_trap();
  (void)target_query(input);
  return 0;
}

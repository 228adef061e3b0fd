// Host header values and URLs on arbitrary text: the name read back reads the
// same, holds only what a host name or an address holds, and nothing but
// literals and localhost is served without a list.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/host_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  using namespace tarnwell::http;
  auto host = parse_host_header(input);
  if (host) {
    const std::string& name = host->name;
    if (name.size() > input.size()) __builtin_trap();
    auto again = parse_host_header(name);
    if (!again || again->name != name || again->ip_literal != host->ip_literal) __builtin_trap();
    if (!name.empty() && name.back() == '.') __builtin_trap();
    for (char c : name) {
      bool ordinary = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
      bool in_brackets = host->ip_literal && name.front() == '[' && (c == '[' || c == ']' || c == ':');
      if (!ordinary && !in_brackets) __builtin_trap();
    }
    bool served = host_is_served(input, HostRules{});
    if (served != (name.empty() || host->ip_literal || name == "localhost")) __builtin_trap();
  } else if (host_is_served(input, HostRules{})) {
    __builtin_trap();
  }
  std::string from_url = url_host("https://" + input);
  if (from_url.size() > input.size()) __builtin_trap();
  (void)is_own_name(input, input);
  return 0;
}

#include "http/local_host.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <string>

#include "http/host_check.h"

namespace tarnwell::http {
namespace {
// The machine's own names and nothing allowed besides.
HostRules own_names() {
  std::array<char, 256> buf{};
  HostRules rules;
  if (::gethostname(buf.data(), buf.size() - 1) == 0) rules.machine = buf.data();
  return rules;
}
}  // namespace

bool is_loopback_peer(std::string_view ip) {
  std::string text(ip);
  in_addr addr{};
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return false;
  return (ntohl(addr.s_addr) >> 24) == 127;
}

bool host_names_this_machine(std::string_view host_header) {
  static const HostRules rules = own_names();
  return host_is_served(host_header, rules);
}

}  // namespace tarnwell::http

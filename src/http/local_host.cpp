#include "http/local_host.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <string>

#include "core/text.h"

namespace tarnwell::http {
namespace {
bool is_ip_literal(std::string_view host) {
  std::string text(host);
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return true;
  if (text.size() > 2 && text.front() == '[' && text.back() == ']')
    return inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), &v6) == 1;
  return false;
}

std::string machine_name() {
  std::array<char, 256> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return {};
  return core::to_lower(buf.data());
}

// Host names that local networks give a machine: "pc", "pc.local", "pc.lan", ...
bool is_own_name(std::string_view host, const std::string& machine) {
  if (machine.empty()) return false;
  if (host == machine) return true;
  std::string_view short_name = std::string_view(machine).substr(0, machine.find('.'));
  if (host == short_name) return true;
  static constexpr std::array<std::string_view, 6> LAN_DOMAINS = {".local", ".lan", ".home", ".localdomain",
                                                                  ".internal", ".home.arpa"};
  for (auto domain : LAN_DOMAINS)
    if (host.size() == short_name.size() + domain.size() && host.starts_with(short_name) && host.ends_with(domain))
      return true;
  return false;
}
}  // namespace

bool is_loopback_peer(std::string_view ip) {
  std::string text(ip);
  in_addr addr{};
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return false;
  return (ntohl(addr.s_addr) >> 24) == 127;
}

bool host_names_this_machine(std::string_view host_header) {
  std::string host = core::to_lower(core::trim(host_header));
  if (host.empty()) return true;
  // Cut the port: after the last ":" unless that belongs to an IPv6 literal.
  if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(']', colon) == std::string::npos &&
                                    (host.front() == '[' || host.find(':') == colon))
    host.resize(colon);
  if (host.ends_with('.')) host.pop_back();
  if (is_ip_literal(host)) return true;
  if (host == "localhost") return true;
  static const std::string machine = machine_name();
  return is_own_name(host, machine);
}

}  // namespace tarnwell::http

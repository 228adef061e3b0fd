#include "http/host_check.h"

#include <arpa/inet.h>

#include <array>

#include "core/text.h"

namespace tarnwell::http {
namespace {
bool is_ipv4(const std::string& text) {
  if (text.find_first_not_of("0123456789.") != std::string::npos) return false;
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool is_ipv6(const std::string& text) {
  // inet_pton stops at a NUL: only what an address is written with gets there.
  if (text.find_first_not_of("0123456789abcdef:.") != std::string::npos) return false;
  in6_addr address{};
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Empty, or digits up to 65535.
bool is_port(std::string_view text) {
  if (text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// Letters, digits, '-' and '_' in dot-separated labels, none of them empty.
bool is_dns_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  char previous = '.';
  for (char c : name) {
    bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c == '.' && previous == '.') return false;
    if (!letter_or_digit && c != '-' && c != '_' && c != '.') return false;
    previous = c;
  }
  return previous != '.';
}
}  // namespace

std::optional<HostName> parse_host_header(std::string_view value) {
  std::string text = core::to_lower(core::trim(value));
  if (text.empty()) return HostName{};
  if (text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(text).substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !is_port(rest.substr(1)))) return std::nullopt;
    if (!is_ipv6(text.substr(1, close - 1))) return std::nullopt;
    return HostName{text.substr(0, close + 1), true};
  }
  if (auto colon = text.find(':'); colon != std::string::npos) {
    if (!is_port(std::string_view(text).substr(colon + 1))) return std::nullopt;  // also a second ':'
    text.resize(colon);
  }
  if (text.ends_with('.')) text.pop_back();
  if (!is_dns_name(text)) return std::nullopt;
  bool ip = is_ipv4(text);
  return HostName{std::move(text), ip};
}

std::string url_host(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  auto host = parse_host_header(authority);
  return host ? host->name : std::string();
}

bool is_own_name(std::string_view host, std::string_view machine) {
  std::string own = core::to_lower(machine);
  if (own.empty() || host.empty()) return false;
  if (host == own) return true;
  std::string_view short_name = std::string_view(own).substr(0, own.find('.'));
  if (host == short_name) return true;
  static constexpr std::array<std::string_view, 6> LAN_DOMAINS = {".local",       ".lan",      ".home",
                                                                  ".localdomain", ".internal", ".home.arpa"};
  for (auto domain : LAN_DOMAINS)
    if (host.size() == short_name.size() + domain.size() && host.starts_with(short_name) && host.ends_with(domain))
      return true;
  return false;
}

bool host_is_served(std::string_view value, const HostRules& rules) {
  auto host = parse_host_header(value);
  if (!host) return false;
  if (host->name.empty() || host->ip_literal || host->name == "localhost") return true;
  if (is_own_name(host->name, rules.machine)) return true;
  if (!rules.tunnel_host.empty() && host->name == rules.tunnel_host) return true;
  if (rules.allowed)
    for (const auto& entry : *rules.allowed)
      if (auto allowed = parse_host_header(entry); allowed && !allowed->name.empty() && allowed->name == host->name)
        return true;
  return false;
}

}  // namespace tarnwell::http

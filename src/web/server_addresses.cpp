/*
 * Finds the IPv4 addresses this machine can be reached under and derives a short tag from a host
 * name. get_all_ips feeds two lookups, the outgoing address from core and the resolved host name,
 * into collect_addresses, which filters and orders them without touching the network. A lookup
 * that finds nothing yields nullopt and drops out, so the list still gets an entry.
 */
#include "web/server_addresses.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "core/outgoing_address.h"

namespace tarnwell::web {

namespace {
bool usable(const std::optional<std::string>& ip) { return ip && !ip->empty() && !ip->starts_with("127."); }
}  // namespace

std::vector<std::string> collect_addresses(const std::optional<std::string>& outgoing,
                                           const std::optional<std::string>& host_address) {
  std::vector<std::string> ips;
  if (usable(outgoing)) ips.push_back(*outgoing);
  if (usable(host_address) && std::find(ips.begin(), ips.end(), *host_address) == ips.end())
    ips.push_back(*host_address);
  if (ips.empty()) ips.emplace_back("localhost");
  return ips;
}

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte less than the zeroed buffer, so the text stays terminated even when the name is cut.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::optional<std::string> host_name_ipv4() {
  const std::string name = host_name();
  if (name.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  // Frees the result list on both returns below; only its first entry is read.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) return std::nullopt;
  return std::string(text);
}

std::vector<std::string> get_all_ips() { return collect_addresses(core::outgoing_ipv4_address(), host_name_ipv4()); }

std::string dashboard_host_id(const std::string& name) {
  // Eight characters, not bytes: a UTF-8 sequence is never cut.
  std::string out;
  int characters = 0;
  for (unsigned char c : name) {
    // Continuation bytes (10xxxxxx) do not count, so the first byte of a ninth character ends the
    // loop.
    bool starts_character = (c & 0xC0) != 0x80;
    if (starts_character && ++characters > 8) break;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
  }
  return out;
}

}  // namespace tarnwell::web

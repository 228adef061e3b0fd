#pragma once
// Which names a request may use for this server. A browser sends the name it
// resolved in Host, so a page whose own DNS name was pointed at this machine
// (DNS rebinding) names a foreign host there, even when its requests come
// from an approved device.
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tarnwell::http {

// The name of a Host header value (host[:port]): lower case, without its port
// and one trailing dot; an IPv6 literal keeps its brackets ("[::1]").
struct HostName {
  std::string name;
  bool ip_literal = false;  // dotted IPv4 or a bracketed IPv6 address
};

// nullopt when the value is no host[:port]: a port that is not a number up to
// 65535, an unbracketed IPv6 address, white space or other characters no
// host name has. An empty value gives an empty name.
std::optional<HostName> parse_host_header(std::string_view value);

// The host of an absolute URL ("https://x.example:8443/a" -> "x.example"),
// as parse_host_header gives it; empty when the URL has none.
std::string url_host(std::string_view url);

// The names a machine called `machine` answers to on local networks: the
// name itself, its first label, and that label with a LAN domain ("pc.local",
// "pc.lan", "pc.home.arpa", ...). `host` is a parsed name; `machine` any case.
bool is_own_name(std::string_view host, std::string_view machine);

// What a request may name besides IP literals and localhost.
struct HostRules {
  std::string machine;                             // this machine's host name
  const std::set<std::string>* allowed = nullptr;  // config.json's allowed_hosts, as written there
  std::string tunnel_host;                         // the remote URL's host, for requests through the tunnel
};

// Whether a request whose Host header is `value` is meant for this server:
// no Host at all (HTTP/1.0), an IP literal, localhost, one of the machine's own
// names, an allowed name, or the tunnel's host.
bool host_is_served(std::string_view value, const HostRules& rules);

}  // namespace tarnwell::http

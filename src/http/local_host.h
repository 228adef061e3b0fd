#pragma once
// Whether a Host header names this machine: an IP literal, localhost, or the
// machine's own host name with or without a domain. A page whose DNS name was
// rebound to 127.0.0.1 names some other host and so is not a local request.
#include <string_view>

namespace tarnwell::http {

// Host header value (host[:port]); an empty value counts as this machine, a
// value that is no host[:port] does not.
bool host_names_this_machine(std::string_view host_header);

// 127.0.0.0/8.
bool is_loopback_peer(std::string_view ip);

}  // namespace tarnwell::http

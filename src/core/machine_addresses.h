#pragma once
// Every address this machine's interfaces carry, as a certificate names them.
#include <string>
#include <vector>

namespace tarnwell::core {

// The non-loopback IPv4 and IPv6 addresses of the interfaces that are up, as
// text, without repeats, IPv4 first. IPv6 link-local addresses are left out:
// they need an interface zone that no certificate can name.
std::vector<std::string> non_loopback_addresses();

}  // namespace tarnwell::core

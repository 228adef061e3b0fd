#pragma once
// The addresses under which phones reach this machine, and its short host tag.
#include <optional>
#include <string>
#include <vector>

namespace tarnwell::web {

// IPv4 addresses as text, never empty: the outgoing interface's address, then
// the host name's address when it differs; loopback addresses are left out,
// and {"localhost"} stands alone when nothing else is found. The first entry
// is the primary address.
std::vector<std::string> get_all_ips();

// The rule of get_all_ips over addresses already found (nullopt: not found).
std::vector<std::string> collect_addresses(const std::optional<std::string>& outgoing,
                                           const std::optional<std::string>& host_address);

// The host name resolved to one IPv4 address, or nullopt.
std::optional<std::string> host_name_ipv4();

// This machine's host name, or empty text when it cannot be read.
std::string host_name();

// A host name cut to its first 8 characters and upper-cased.
std::string dashboard_host_id(const std::string& name);

}  // namespace tarnwell::web

#pragma once
// The address of this machine on the interface that carries outgoing traffic.
#include <optional>
#include <string>

namespace tarnwell::core {

// Connects a UDP socket (nothing is sent) to 8.8.8.8 port 80 with a 2 s time-out
// and returns its local IPv4 address. Empty when there is no route or the
// socket fails; `error` then holds the reason when given.
std::optional<std::string> outgoing_ipv4_address(std::string* error = nullptr);

}  // namespace tarnwell::core

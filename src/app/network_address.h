#pragma once
// The address other devices on the network reach this machine at.
#include <string>

namespace tarnwell::app {

// The IPv4 address of the interface that outgoing traffic would leave by
// (a UDP socket is connected, which sends nothing); "127.0.0.1" when there is none.
std::string local_ip_address();

}  // namespace tarnwell::app

#pragma once
// Telling the service manager how the program stands: "READY=1" once the
// server listens, "STOPPING=1" when it begins to stop. Outside a systemd
// service (no NOTIFY_SOCKET) nothing is sent and nothing fails.
#include <string>

namespace tarnwell::app {

// Sends one state message; false when it could not be sent (which changes
// nothing for the program).
bool notify_service(const std::string& state);

}  // namespace tarnwell::app

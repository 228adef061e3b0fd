#include "app/service_notify.h"

#include <systemd/sd-daemon.h>

namespace tarnwell::app {

// NOTIFY_SOCKET stays set: the stop is announced over the same socket, and
// the service manager takes messages from the main process only.
bool notify_service(const std::string& state) { return ::sd_notify(0, state.c_str()) >= 0; }

}  // namespace tarnwell::app

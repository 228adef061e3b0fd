#pragma once
// Running the server without a window: the control log on standard output,
// the address for other devices, and a clean stop on SIGINT, SIGTERM or SIGHUP.
// Under systemd (a unit of type notify) it tells the service manager when it
// is ready and when it stops.
namespace tarnwell::app {

struct Services;

// Blocks until SIGINT, SIGTERM or SIGHUP (status 0), or until the server
// fails, for instance when it cannot listen on its port (status 1, so a
// service manager sees the failure and may start it again).
int run_headless(Services& services);

}  // namespace tarnwell::app

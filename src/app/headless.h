#pragma once
// Running the server without a window: the control log on standard output,
// the address for other devices, and a clean stop on SIGINT or SIGTERM.
namespace tarnwell::app {

struct Services;

// Blocks until SIGINT or SIGTERM; returns the exit status.
int run_headless(Services& services);

}  // namespace tarnwell::app

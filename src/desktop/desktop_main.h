#pragma once
// The desktop program: Qt application, dependency check, control window.
namespace tarnwell::app {
struct Services;
}

namespace tarnwell::desktop {

// Builds the application, checks that QR codes can be drawn ("Missing
// Dependency" box and status 1 otherwise), shows the control window and runs
// the event loop until the window is closed. Returns the exit status.
int run_desktop(tarnwell::app::Services& services, int argc, char** argv);

}  // namespace tarnwell::desktop

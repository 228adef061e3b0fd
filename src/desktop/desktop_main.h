#pragma once
// The desktop program: Qt application, dependency check, control window.
namespace tarnwell::app {
struct Services;
}

namespace tarnwell::desktop {

// Builds the application, checks that QR codes can be drawn ("Missing
// Dependency" box and status 1 otherwise), shows the control window and runs
// the event loop until the window is closed. Returns the exit status. Qt gets
// only the program's name: the command line is the program's own. With
// `browser_on_start` false the window opens no browser when the server starts.
int run_desktop(tarnwell::app::Services& services, char* program, bool browser_on_start = true);

}  // namespace tarnwell::desktop

// TarnWell: a file server for the local network, with a control window on the
// desktop (or none, with --headless or when no display is available).
#include <signal.h>

#include <cstring>
#include <exception>
#include <iostream>

#include "app/headless.h"
#include "app/services.h"

#ifdef TARNWELL_HAVE_DESKTOP
#include "app/display_detect.h"
#include "desktop/desktop_main.h"
#endif

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  bool headless = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--headless") == 0) headless = true;

  tarnwell::app::Services services;
  try {
    services = tarnwell::app::load_services();
  } catch (const std::exception& e) {
    std::cerr << "Cannot prepare the data folder: " << e.what() << std::endl;
    return 1;
  }
#ifdef TARNWELL_HAVE_DESKTOP
  if (!headless && tarnwell::app::display_available()) return tarnwell::desktop::run_desktop(services, argc, argv);
#endif
  (void)headless;
  return tarnwell::app::run_headless(services);
}

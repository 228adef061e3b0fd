// TarnWell: a file server for the local network, with a control window on the
// desktop (or none, with --headless or when no display is available).
#include <signal.h>

#include <exception>
#include <iostream>
#include <string>

#include "app/command_line.h"
#include "app/folder_check.h"
#include "app/headless.h"
#include "app/services.h"
#include "app/stop_signals.h"
#include "core/config_store.h"

#ifdef TARNWELL_HAVE_DESKTOP
#include "app/display_detect.h"
#include "desktop/desktop_main.h"
#endif

namespace {
// Status for a command line that cannot be followed, as most programs use.
constexpr int USAGE_STATUS = 2;
}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // Before any thread starts: a stop signal is taken by the watcher of the
  // window or the headless loop, never by whichever thread it hits.
  tarnwell::app::block_stop_signals();
  auto parsed = tarnwell::app::parse_command_line(argc, argv);
  auto refuse = [](const std::string& message) {
    std::cerr << "tarnwell: " << message << "\n"
              << tarnwell::app::usage_line() << "\n"
              << "Try 'tarnwell --help' for more." << std::endl;
    return USAGE_STATUS;
  };
  if (auto* error = std::get_if<tarnwell::app::CommandLineError>(&parsed)) return refuse(error->message);
  const auto& options = std::get<tarnwell::app::CommandLine>(parsed);
  if (options.help) {
    std::cout << tarnwell::app::help_text() << std::flush;
    return 0;
  }
  if (options.version) {
    std::cout << tarnwell::app::version_text() << std::endl;
    return 0;
  }

  tarnwell::app::apply_folder_overrides(options);
  // Whether they came from the command line or from the defaults, the data
  // folder is never shared: nothing is loaded or made before this is settled.
  if (std::string conflict = tarnwell::app::folder_conflict(); !conflict.empty()) return refuse(conflict);
  tarnwell::app::Services services;
  try {
    services = tarnwell::app::load_services();
  } catch (const std::exception& e) {
    std::cerr << "Cannot prepare the data folder: " << e.what() << std::endl;
    return 1;
  }
  if (options.port) services.config->set_port_for_run(*options.port);
#ifdef TARNWELL_HAVE_DESKTOP
  if (!options.headless && tarnwell::app::display_available())
    return tarnwell::desktop::run_desktop(services, argv[0], !options.no_browser);
#endif
  return tarnwell::app::run_headless(services);
}

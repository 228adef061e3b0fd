#pragma once
// The data folder (settings, access list, chat) must lie apart from the shared
// folder: every approved device can list and download the shared folder.
#include <string>

namespace tarnwell::app {

// Why this run's data and shared folders cannot be used together, in one
// sentence without the program's name; empty when they lie apart. Reads the
// folders in effect (after the command line's overrides); creates nothing.
std::string folder_conflict();

}  // namespace tarnwell::app

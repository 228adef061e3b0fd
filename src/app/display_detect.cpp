/*
 * Judges by environment variables alone whether a window can open, without trying to connect to a
 * display.
 */
#include "app/display_detect.h"

#include <cstdlib>

namespace tarnwell::app {

namespace {
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}
}  // namespace

bool display_available() {
  return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY") || env_set("QT_QPA_PLATFORM");
}

}  // namespace tarnwell::app

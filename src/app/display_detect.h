#pragma once
// Whether a desktop window can be opened in this session.
namespace tarnwell::app {

// True when DISPLAY or WAYLAND_DISPLAY is set (not empty), or a Qt platform
// was chosen through QT_QPA_PLATFORM.
bool display_available();

}  // namespace tarnwell::app

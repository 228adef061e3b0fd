#pragma once
// Colours and fonts of the control window, matching the web pages.
#include <QFont>

namespace tarnwell::desktop {

inline constexpr const char* BACKGROUND = "#000000";
inline constexpr const char* SURFACE = "#111111";
inline constexpr const char* DIVIDER = "#222222";
inline constexpr const char* TEXT = "#F8FAFC";
inline constexpr const char* MUTED = "#94A3B8";
inline constexpr const char* FAINT = "#475569";
inline constexpr const char* AGENT_GREY = "#636366";
inline constexpr const char* CYAN = "#22D3EE";
inline constexpr const char* CYAN_PRESSED = "#06B6D4";
inline constexpr const char* PINK = "#F472B6";
inline constexpr const char* GREEN = "#4ADE80";
inline constexpr const char* RED = "#EF4444";
inline constexpr const char* RED_PRESSED = "#DC2626";

inline constexpr const char* FONT_FAMILY = "Inter";

// Inter at a point size; the toolkit substitutes when it is not installed.
inline QFont inter(int point_size, bool bold = false) {
  QFont f(FONT_FAMILY, point_size);
  f.setBold(bold);
  return f;
}

}  // namespace tarnwell::desktop

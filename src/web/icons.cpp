/*
 * Keeps the icon drawings as compile-time SVG fragments and turns them into inline <svg> elements.
 * A name goes through get_icon_path to a fragment, and svg_icon puts the element with its size,
 * class and stroke attributes around it; the logo takes the same way but skips the name lookup.
 * The fragments carry no colour or stroke width of their own, so the wrapper decides both. Views
 * handed out point at string literals and stay valid for the whole run.
 */
#include "web/icons.h"

#include <array>
#include <utility>

namespace tarnwell::web {

namespace {

// Four 7 by 7 squares starting at 3 and 14 on both axes: they end at 10 and 21, which leaves a gap
// of 4 between them and a margin of 3 around. Two names in the table share this drawing, so a
// change here shows under both.
constexpr std::string_view GRID = R"(<rect x="3" y="3" width="7" height="7" rx="1.5"/><rect x="14" y="3" width="7" height="7" rx="1.5"/><rect x="3" y="14" width="7" height="7" rx="1.5"/><rect x="14" y="14" width="7" height="7" rx="1.5"/>)";
// An arrow from y 3 down to y 15 above an open tray whose floor lies at y 20. Also shared by two
// names in the table.
constexpr std::string_view TRAY_DOWN = R"(<path d="M12 3v12"/><path d="M7 10l5 5 5-5"/><path d="M3 15l1.5 5h15L21 15"/>)";

// name -> drawing
constexpr std::array<std::pair<std::string_view, std::string_view>, 34> ICONS = {{
    {"dashboard_rounded", GRID},
    {"send_rounded", R"(<path d="M22 2L11 13"/><path d="M22 2l-7 20-4-9-9-4 20-7z"/>)"},
    {"download_for_offline_rounded", TRAY_DOWN},
    {"folder_rounded", R"(<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>)"},
    {"history_rounded", R"(<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/>)"},
    {"chat_rounded", R"(<path d="M21 12a8 8 0 0 1-8 8H4l2.5-3A8 8 0 1 1 21 12z"/><path d="M8.5 10h7"/><path d="M8.5 14h4.5"/>)"},
    {"settings_rounded", R"(<circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z"/>)"},
    {"upload_file_rounded", R"(<path d="M12 15V3"/><path d="M7 8l5-5 5 5"/><path d="M3 15l1.5 5h15L21 15"/>)"},
    {"file_download_rounded", TRAY_DOWN},
    {"qr_code_2_rounded", GRID},
    {"refresh_rounded", R"(<path d="M20 11a8 8 0 1 0-2.3 5.7"/><path d="M20 4v7h-7"/>)"},
    {"add_rounded", R"(<path d="M12 5v14"/><path d="M5 12h14"/>)"},
    {"north_east_rounded", R"(<path d="M7 17L17 7"/><path d="M8 7h9v9"/>)"},
    {"south_west_rounded", R"(<path d="M17 7L7 17"/><path d="M16 17H7V8"/>)"},
    {"devices_rounded", R"(<rect x="5" y="5" width="14" height="14" rx="2"/><rect x="9" y="9" width="6" height="6" rx="1"/><path d="M9 2v3M15 2v3M9 19v3M15 19v3M2 9h3M2 15h3M19 9h3M19 15h3"/>)"},
    {"speed_rounded", R"(<circle cx="12" cy="12" r="9"/><path d="M12 12l4-4"/>)"},
    {"more_vert_rounded", R"(<circle cx="12" cy="5" r="1"/><circle cx="12" cy="12" r="1"/><circle cx="12" cy="19" r="1"/>)"},
    {"close_rounded", R"(<path d="M18 6L6 18"/><path d="M6 6l12 12"/>)"},
    {"check_rounded", R"(<path d="M20 6L9 17l-5-5"/>)"},
    {"image_rounded", R"(<rect x="3" y="3" width="18" height="18" rx="2"/><circle cx="8.5" cy="8.5" r="1.5"/><path d="M21 15l-5-5L5 21"/>)"},
    {"movie_rounded", R"(<rect x="2" y="3" width="20" height="18" rx="2"/><path d="M7 3v18M17 3v18M2 8h5M2 12h20M2 16h5M17 8h5M17 16h5"/>)"},
    {"audiotrack_rounded", R"(<path d="M9 18V5l12-2v13"/><circle cx="6" cy="18" r="3"/><circle cx="18" cy="16" r="3"/>)"},
    {"description_rounded", R"(<path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z"/><path d="M14 2v6h6"/><path d="M8 13h8M8 17h8M8 9h2"/>)"},
    {"folder_zip_rounded", R"(<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/><path d="M3 9h18"/>)"},
    {"code_rounded", R"(<path d="M16 18l6-6-6-6"/><path d="M8 6l-6 6 6 6"/>)"},
    {"insert_drive_file_rounded", R"(<path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z"/><path d="M14 2v6h6"/>)"},
    {"delete_rounded", R"(<path d="M3 6h18"/><path d="M8 6V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2"/><path d="M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6"/><path d="M10 11v6M14 11v6"/>)"},
    {"download_rounded", R"(<path d="M12 3v12"/><path d="M7 10l5 5 5-5"/><path d="M4 15v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4"/>)"},
    {"archive_rounded", R"(<rect x="2" y="3" width="20" height="5" rx="1"/><path d="M4 8v11a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8"/><path d="M10 12h4"/>)"},
    {"crop_rounded", R"(<path d="M6 2v14a2 2 0 0 0 2 2h14"/><path d="M18 22V8a2 2 0 0 0-2-2H2"/>)"},
    {"menu_rounded", R"(<path d="M3 6h18M3 12h18M3 18h18"/>)"},
    {"info_rounded", R"(<circle cx="12" cy="12" r="10"/><path d="M12 16v-4"/><path d="M12 8h.01"/>)"},
    {"public_rounded", R"(<circle cx="12" cy="12" r="10"/><path d="M2 12h20"/><path d="M12 2a15 15 0 0 1 0 20a15 15 0 0 1 0-20z"/>)"},
    {"lock_rounded", R"(<rect x="4" y="11" width="16" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>)"},
}};

// The rhombus runs from (12,2) over (2,7), (12,12) and (22,7) back to the top. The chevrons reach
// down to y 22 and y 17, so the drawing keeps 2 units from the edges, room for a stroke that
// spreads 1 unit to either side of its line.
constexpr std::string_view LOGO = R"(<path d="M12 2L2 7l10 5 10-5-10-5z"/><path d="M2 17l10 5 10-5"/><path d="M2 12l10 5 10-5"/>)";

}  // namespace

// Compares names exactly, case included, and returns the first match. A linear scan is enough for
// a table of 34 short entries.
std::string_view get_icon_path(std::string_view name) {
  for (const auto& [key, drawing] : ICONS)
    if (key == name) return drawing;
  // An unknown name is no error: passed on to svg_icon, the empty drawing gives an element that
  // shows nothing but still takes up its width and height in the layout.
  return {};
}

std::string_view logo_path() { return LOGO; }

// The drawing and the class go into the markup as given, without escaping, so a class must not
// contain a double quote and a drawing must be complete SVG elements.
std::string svg_icon(std::string_view drawing, int size, std::string_view css_class) {
  std::string out;
  // The fixed text takes roughly 170 characters, so 200 leaves space for a short class name; a
  // longer one merely makes the string grow.
  out.reserve(drawing.size() + 200);
  const std::string px = std::to_string(size);
  out += "<svg";
  // Without a class the attribute is left out altogether rather than written empty.
  if (!css_class.empty()) {
    out += " class=\"";
    out += css_class;
    out += '"';
  }
  out += " width=\"" + px + "\" height=\"" + px +
         "\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" "
         "stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\">";
  out += drawing;
  out += "</svg>";
  return out;
}

}  // namespace tarnwell::web

/*
 * Maps a file category to its icon and colour from one small table. The two lookups and the markup
 * for page scripts read the same table, so rows drawn by the server and by scripts match.
 */
#include "web/file_type_look.h"

#include <array>

#include "web/icons.h"

namespace tarnwell::web {

namespace {

struct Look {
  std::string_view category, icon, color;
};

constexpr std::array<Look, 5> LOOKS = {{
    {"image", "image_rounded", "#22D3EE"},
    {"video", "movie_rounded", "#F472B6"},
    {"audio", "audiotrack_rounded", "#A855F7"},
    {"document", "description_rounded", "#4ADE80"},
    {"archive", "folder_zip_rounded", "#EAB308"},
}};
// Kept outside the table because it is the fallback: a category not listed above, including an
// empty one, gets this look.
constexpr Look OTHER = {"", "insert_drive_file_rounded", "#94A3B8"};

const Look& look(std::string_view category) {
  for (const auto& l : LOOKS)
    if (l.category == category) return l;
  return OTHER;
}

}  // namespace

std::string_view get_file_icon(std::string_view category) { return look(category).icon; }
std::string_view get_file_color(std::string_view category) { return look(category).color; }

const std::string& type_look_templates() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; initialization of a local static is thread-safe.
  static const std::string MARKUP = [] {
    std::string out;
    auto add = [&out](const Look& l) {
      out += "<span data-type=\"";
      out += l.category;
      out += "\" data-color=\"";
      out += l.color;
      out += "\">";
      out += icon_svg(l.icon, 24);
      out += "</span>";
    };
    for (const auto& l : LOOKS) add(l);
    add(OTHER);
    return out;
  }();
  return MARKUP;
}

}  // namespace tarnwell::web

#include "web/file_type_look.h"

#include <array>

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
constexpr Look OTHER = {"", "insert_drive_file_rounded", "#94A3B8"};

const Look& look(std::string_view category) {
  for (const auto& l : LOOKS)
    if (l.category == category) return l;
  return OTHER;
}

}  // namespace

std::string_view get_file_icon(std::string_view category) { return look(category).icon; }
std::string_view get_file_color(std::string_view category) { return look(category).color; }

}  // namespace tarnwell::web

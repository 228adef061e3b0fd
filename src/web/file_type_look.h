#pragma once
// How a file-type category looks in lists: its icon and its colour.
#include <string_view>

namespace tarnwell::web {

// Icon name for a category; unknown categories get the blank page.
std::string_view get_file_icon(std::string_view category);
// "#RRGGBB" for a category; unknown categories get slate grey.
std::string_view get_file_color(std::string_view category);

}  // namespace tarnwell::web

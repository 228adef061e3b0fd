#pragma once
// How a file-type category looks in lists: its icon and its colour.
#include <string>
#include <string_view>

namespace tarnwell::web {

// Icon name for a category; unknown categories get the blank page.
std::string_view get_file_icon(std::string_view category);
// "#RRGGBB" for a category; unknown categories get slate grey.
std::string_view get_file_color(std::string_view category);

// Markup for page scripts that draw rows themselves: one
// <span data-type="…" data-color="…"> per category holding its icon, the
// generic one with an empty data-type. Meant for a <template> element.
const std::string& type_look_templates();

}  // namespace tarnwell::web

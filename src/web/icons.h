#pragma once
// The icon set: line drawings on a 24 by 24 grid, stroked in the current text
// colour, looked up by name.
#include <string>
#include <string_view>

namespace tarnwell::web {

// The drawing's elements for an <svg viewBox="0 0 24 24">; empty for an
// unknown name.
std::string_view get_icon_path(std::string_view name);

// The product logo: a rhombus with two chevrons below it.
std::string_view logo_path();

// A whole inline <svg> of `size` px for an icon drawing (stroke 2, no fill,
// current colour). `css_class` may be empty.
std::string svg_icon(std::string_view drawing, int size, std::string_view css_class = {});
inline std::string icon_svg(std::string_view name, int size, std::string_view css_class = {}) {
  return svg_icon(get_icon_path(name), size, css_class);
}

}  // namespace tarnwell::web

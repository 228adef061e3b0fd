#pragma once
// Fills {{name}} slots of a page template. Values are HTML-escaped unless they
// are marked raw (styles, scripts and markup that the server itself wrote).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwell::web {

std::string html_escape(std::string_view text);

struct Slot {
  std::string_view name;
  std::string value;
  bool raw = false;
};

inline Slot text(std::string_view name, std::string value) { return {name, std::move(value), false}; }
inline Slot raw(std::string_view name, std::string value) { return {name, std::move(value), true}; }

// Unknown slots in the template are left as they are; a slot named here but
// absent from the template is ignored.
std::string render(std::string_view tmpl, const std::vector<Slot>& slots);

}  // namespace tarnwell::web

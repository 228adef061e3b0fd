#pragma once
// Fills {{name}} slots of a page template. Each slot says where its value
// lands and is escaped for that place; only raw slots, for markup, styles and
// scripts that the server itself wrote, go in as they are.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/escape.h"

namespace tarnwell::core {

enum class Escape { html, attr, js, url, raw };

struct Slot {
  std::string_view name;
  std::string value;
  Escape escape = Escape::html;
};

// Text between tags.
inline Slot text(std::string_view name, std::string value) { return {name, std::move(value), Escape::html}; }
// The value of a quoted attribute.
inline Slot attr(std::string_view name, std::string value) { return {name, std::move(value), Escape::attr}; }
// A JavaScript string literal, quotes included, for a value placed into a script.
inline Slot js(std::string_view name, std::string value) { return {name, std::move(value), Escape::js}; }
// A percent-encoded URL component.
inline Slot url(std::string_view name, std::string value) { return {name, std::move(value), Escape::url}; }
// Markup the server wrote itself; not escaped.
inline Slot raw(std::string_view name, std::string value) { return {name, std::move(value), Escape::raw}; }

std::string escaped(const Slot& slot);

// Unknown slots in the template are left as they are; a slot named here but
// absent from the template is ignored. Inserted values are never filled again.
std::string render(std::string_view tmpl, const std::vector<Slot>& slots);

}  // namespace tarnwell::core

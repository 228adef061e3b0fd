/*
 * Copies a template to the output piece by piece, replacing each named slot with its value escaped
 * for the place it lands. render moves from one pair of braces to the next, and escaped picks the
 * escaping function.
 */
#include "core/page_template.h"

namespace tarnwell::core {

std::string escaped(const Slot& slot) {
  switch (slot.escape) {
    case Escape::html:
      return html_escape(slot.value);
    case Escape::attr:
      return attr_escape(slot.value);
    case Escape::js:
      return js_string(slot.value);
    case Escape::url:
      return url_component(slot.value);
    case Escape::raw:
      return slot.value;
  }
  return {};
}

std::string render(std::string_view tmpl, const std::vector<Slot>& slots) {
  std::string out;
  std::size_t extra = 0;
  for (const auto& s : slots) extra += s.value.size();
  out.reserve(tmpl.size() + extra + 256);
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    auto open = tmpl.find("{{", pos);
    if (open == std::string_view::npos) break;
    auto close = tmpl.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    // The name is matched exactly, spaces included: {{ a }} does not find a slot called a.
    std::string_view name = tmpl.substr(open + 2, close - open - 2);
    const Slot* slot = nullptr;
    // The search does not stop at a match, so the last of several slots with one name wins.
    for (const auto& s : slots)
      if (s.name == name) slot = &s;
    out.append(tmpl.substr(pos, open - pos));
    if (!slot)
      out.append(tmpl.substr(open, close + 2 - open));
    else if (slot->escape == Escape::raw)
      out.append(slot->value);
    else
      out.append(escaped(*slot));
    pos = close + 2;
  }
  // Also carries an opening "{{" that has no "}}" after it, unchanged.
  out.append(tmpl.substr(pos));
  return out;
}

}  // namespace tarnwell::core

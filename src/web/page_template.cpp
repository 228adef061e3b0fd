/*
 * Fills {{name}} slots in one pass from left to right, copying the text between them and escaping
 * values that are not raw. Inserted values are not scanned again, so braces inside a value stay
 * plain text.
 */
#include "web/page_template.h"

namespace tarnwell::web {

// Goes character by character, so the ampersands it writes are not escaped again: a<b becomes
// a&lt;b. Both quote kinds are covered, which suits quoted attributes too.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string render(std::string_view tmpl, const std::vector<Slot>& slots) {
  std::string out;
  out.reserve(tmpl.size() + 256);
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    auto open = tmpl.find("{{", pos);
    if (open == std::string_view::npos) break;
    auto close = tmpl.find("}}", open + 2);
    // An opening pair with no closing one ends the search, and the rest is copied unchanged below.
    if (close == std::string_view::npos) break;
    // In x{{n}}y, open is 1 and close is 4, so the name is the 1 character at 3 and the scan goes
    // on at 6. Spaces count as part of the name.
    std::string_view name = tmpl.substr(open + 2, close - open - 2);
    const Slot* slot = nullptr;
    // The loop does not stop at a match, so with duplicate names the last slot wins.
    for (const auto& s : slots)
      if (s.name == name) slot = &s;
    out.append(tmpl.substr(pos, open - pos));
    if (slot)
      out += slot->raw ? slot->value : html_escape(slot->value);
    else
      out.append(tmpl.substr(open, close + 2 - open));
    pos = close + 2;
  }
  out.append(tmpl.substr(pos));
  return out;
}

}  // namespace tarnwell::web

/*
 * Writes the transfer table as HTML by appending to one string. get_transfer_rows_html settles how
 * many files to show and append_row adds them in listing order, escaping each file's name, type,
 * size and time where it is written.
 */
#include "web/transfer_rows.h"

#include <algorithm>

#include "core/escape.h"
#include "core/text.h"
#include "store/size_format.h"
#include "web/file_type_look.h"
#include "web/icons.h"

namespace tarnwell::web {

namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// stay intact.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

void append_row(std::string& out, const store::ListedFile& file) {
  const std::string_view color = get_file_color(file.type);
  const std::string name_text = core::html_escape(file.name);
  out += "<div class=\"transfer-row\" data-type=\"";
  out += core::attr_escape(file.type);
  out += "\"><div class=\"transfer-file\"><div class=\"transfer-icon\" style=\"background: ";
  out += color;
  // The digits join the color before them: "#112233" becomes "#11223320", whose alpha of 0x20 is
  // about 13 percent. The color therefore has to be in the six-digit form.
  out += "20; color: ";
  out += color;
  out += "\">";
  out += icon_svg(get_file_icon(file.type), 20);
  out += "</div><div class=\"transfer-info\"><div class=\"transfer-name file-name\" dir=\"auto\" title=\"";
  out += core::attr_escape(file.name);
  out += "\" data-file-name=\"";
  out += core::attr_escape(file.name);
  out += "\">";
  out += name_text;
  out += "</div><div class=\"transfer-type\">";
  out += core::html_escape(upper(file.type));
  out += "</div></div></div><div class=\"transfer-size\">";
  out += core::html_escape(store::human_size(file.size));
  out += "</div><div><span class=\"transfer-status status-completed\">Completed</span></div><div class=\"transfer-time\">";
  out += core::html_escape(file.time);
  out += "</div></div>\n";
}

}  // namespace

std::string get_transfer_rows_html(const std::vector<store::ListedFile>& listing, std::optional<std::size_t> limit) {
  if (listing.empty() || (limit && *limit == 0)) return "<div class=\"empty-state\">No transfers yet</div>";
  // A limit of 10 with 3 files gives 3, so the loop stays inside the listing.
  const std::size_t count = limit ? std::min(*limit, listing.size()) : listing.size();
  std::string out;
  // An estimate that saves reallocations; longer rows still fit, as the string grows.
  out.reserve(count * 900);
  for (std::size_t i = 0; i < count; ++i) append_row(out, listing[i]);
  return out;
}

}  // namespace tarnwell::web

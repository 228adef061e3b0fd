/*
 * Tests a route row against a request and writes the answer for clients the row turns away; what
 * is sent comes entirely from the row's Refusal.
 */
#include "http/route.h"

#include "http/file_server_handler.h"

namespace tarnwell::http {

bool route_matches(const Route& route, std::string_view raw, std::string_view parsed) {
  // Decided before the loop, because a catch-all row must match even with an empty path list.
  if (route.compare == Compare::any) return true;
  for (auto path : route.paths) {
    switch (route.compare) {
      case Compare::parsed_exact:
        if (parsed == path) return true;
        break;
      case Compare::raw_exact:
        if (raw == path) return true;
        break;
      case Compare::raw_prefix:
        // A plain text prefix: "/files" also takes "/files-old" and "/files?x=1".
        if (raw.starts_with(path)) return true;
        break;
      case Compare::any:
        return true;
    }
  }
  return false;
}

void send_refusal(FileServerHandler& handler, const Refusal& refusal) {
  switch (refusal.form) {
    // Nothing is sent for this form, not even a status.
    case Refusal::Form::none:
      break;
    case Refusal::Form::error_page:
      handler.send_error(refusal.status, refusal.text);
      break;
    case Refusal::Form::html:
      handler.send_html(refusal.text, refusal.status);
      break;
    case Refusal::Form::json: {
      // The proxy wording is used only when the row has one; otherwise both kinds of client get
      // the same text.
      std::string_view text =
          !refusal.through_proxy.empty() && handler.is_behind_proxy() ? refusal.through_proxy : refusal.text;
      handler.send_json(refusal.status, {{"success", false}, {"error", text}});
      break;
    }
  }
}

}  // namespace tarnwell::http

/*
 * Walks the raw head line by line with views into it, copying nothing, and answers true at the
 * first listed proxy header that has a value on its own line or on a folded one.
 */
#include "http/proxy_headers.h"

#include "core/text.h"

namespace tarnwell::http {

bool head_names_proxy(std::string_view head) {
  bool in_proxy_header = false;         // a folded line continues the header before it
  std::size_t pos = head.find('\n');  // past the request line
  while (pos != std::string_view::npos && pos + 1 < head.size()) {
    std::size_t start = pos + 1;
    std::size_t end = head.find('\n', start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? head.size() - start : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return false;  // the end of the head
    if (line.front() == ' ' || line.front() == '\t') {
      if (in_proxy_header && !core::trim(line).empty()) return true;
    } else {
      std::size_t colon = line.find(':');
      // A line without a colon gets an empty name, which matches no listed header, so the value
      // test below is not reached with colon at npos.
      std::string_view name = line.substr(0, colon == std::string_view::npos ? 0 : colon);
      in_proxy_header = false;
      for (auto proxy : PROXY_HEADERS) in_proxy_header |= core::iequals(name, proxy);
      if (in_proxy_header && !core::trim(line.substr(colon + 1)).empty()) return true;
    }
    pos = end;
  }
  return false;
}

}  // namespace tarnwell::http

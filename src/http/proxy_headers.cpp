#include "http/proxy_headers.h"

#include "core/text.h"

namespace tarnwell::http {

bool head_names_proxy(std::string_view head) {
  std::size_t pos = head.find('\n');  // past the request line
  while (pos != std::string_view::npos && pos + 1 < head.size()) {
    std::size_t start = pos + 1;
    std::size_t end = head.find('\n', start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? head.size() - start : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return false;  // the end of the head
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view name = line.substr(0, colon);
      for (auto proxy : PROXY_HEADERS)
        if (core::iequals(name, proxy) && !core::trim(line.substr(colon + 1)).empty()) return true;
    }
    pos = end;
  }
  return false;
}

}  // namespace tarnwell::http

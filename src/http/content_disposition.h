#pragma once
// The Content-Disposition value of every download: the name percent-encoded
// in the quoted `filename` parameter, as pages and older clients read it, and
// again in `filename*` (UTF-8), which browsers and wget decode to the real name.
#include <string>
#include <string_view>

namespace tarnwell::http {

// `attachment; filename="{encoded}"; filename*=UTF-8''{encoded}` for a UTF-8
// file name, where ASCII letters, digits, "_", ".", "-" and "~" stay as they
// are and every other byte is percent-encoded (valid in both forms).
std::string attachment_disposition(std::string_view name);

}  // namespace tarnwell::http

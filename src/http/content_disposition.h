#pragma once
// The Content-Disposition value of every download: the name in the quoted
// `filename` parameter, which curl saves as it stands, and again in
// `filename*` (UTF-8, percent-encoded), which browsers and wget prefer.
#include <string>
#include <string_view>

namespace tarnwell::http {

// `attachment; filename="…"; filename*=UTF-8''…` for a UTF-8 file name. In the
// quoted form, quotes, backslashes and control characters are percent-encoded
// and everything else is left as it is.
std::string attachment_disposition(std::string_view name);

}  // namespace tarnwell::http

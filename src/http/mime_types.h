#pragma once
// Content types of streamed files, chosen by the lower-case extension.
#include <string_view>

namespace tarnwell::http {

// ".pdf" -> "application/pdf"; unknown or empty -> "application/octet-stream".
std::string_view content_type_for_extension(std::string_view extension);

}  // namespace tarnwell::http

#pragma once
// Base64 (standard alphabet, "=" padding) as one line without line breaks.
#include <string>
#include <string_view>

namespace tarnwell::core {

std::string base64_encode(std::string_view bytes);

}  // namespace tarnwell::core

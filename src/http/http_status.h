#pragma once
// Reason phrases and explanations of the status codes the server sends.
#include <string_view>

namespace tarnwell::http {

std::string_view reason_phrase(int status);
std::string_view status_explanation(int status);

}  // namespace tarnwell::http

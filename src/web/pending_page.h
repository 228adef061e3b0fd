#pragma once
// The page a device sees while it waits for the desktop user's approval.
#include <string>
#include <string_view>

namespace tarnwell::web {

std::string generate_pending_page(std::string_view client_ip);

}  // namespace tarnwell::web

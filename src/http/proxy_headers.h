#pragma once
// The headers a proxy in front of the server adds (a tunnel, a reverse
// proxy): a request that carries one came through it.
#include <string_view>

namespace tarnwell::http {

inline constexpr std::string_view PROXY_HEADERS[] = {"X-Forwarded-For", "X-Forwarded-Proto", "X-Ngrok-Version",
                                                     "X-Ngrok-Request-Id"};

// Whether the raw request head (request line, then header lines up to the
// empty line) has a proxy header with a value. Cheap enough for the event
// loop, which has not parsed the head yet.
bool head_names_proxy(std::string_view head);

}  // namespace tarnwell::http

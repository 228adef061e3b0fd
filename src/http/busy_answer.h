#pragma once
// The answer to a request its device cannot have served now: too many of its
// requests wait for a handler already, or this one waited too long. It says
// so, and when to try again; under /api/ as a JSON reply, elsewhere as the
// error page. Answered from memory, on the event loop.
#include <string_view>

#include "http/request_router.h"

namespace tarnwell::http {

inline constexpr std::string_view DEVICE_BUSY_TEXT = "Too many requests from this device, try again shortly";
inline constexpr int DEVICE_BUSY_RETRY_SECONDS = 5;

class DeviceBusyAnswer final : public RequestRouter {
 public:
  void route(FileServerHandler& request) const override;
};

}  // namespace tarnwell::http

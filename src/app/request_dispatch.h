#pragma once
// The dispatch of every request: the rows answered before the access gate,
// the gate (admitted, blocked, or parked on the approval-pending page with an
// access request recorded), the session touch, then the remaining rows.
#include <vector>

#include "app/endpoint_contexts.h"
#include "http/request_router.h"
#include "http/route.h"

namespace tarnwell::app {

struct Services;

class RequestDispatch : public http::RequestRouter {
 public:
  // `services` outlives the dispatch.
  explicit RequestDispatch(Services& services);
  RequestDispatch(const RequestDispatch&) = delete;
  RequestDispatch& operator=(const RequestDispatch&) = delete;

  void route(http::FileServerHandler& request) const override;

  const std::vector<http::Route>& routes() const { return routes_; }

 private:
  void route_get(http::FileServerHandler& request) const;
  void route_post(http::FileServerHandler& request) const;
  void route_head(http::FileServerHandler& request) const;
  // Runs the first row of `method` in `phase` that takes the request; false
  // when none does (or the one that does is not built).
  bool run_phase(http::FileServerHandler& request, http::Method method, http::Phase phase) const;
  // A public row of the after-gate phase takes the request: it needs no admission.
  bool gate_exempt(const http::FileServerHandler& request, http::Method method) const;
  const http::Route& fallback(http::Method method) const;
  bool admitted(const http::FileServerHandler& request) const;
  void touch_session(const http::FileServerHandler& request) const;

  Services& services_;
  EndpointContexts contexts_;
  std::vector<http::Route> routes_;
};

}  // namespace tarnwell::app

#pragma once
// The dispatch of every request: the Host check, the rows answered before the access gate,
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
  bool answers_from_memory(std::string_view method, std::string_view target) const override;

  const std::vector<http::Route>& routes() const { return routes_; }

 private:
  // Proxied by a peer whose forwarded address is believed (the tunnel on this machine, a trusted proxy).
  bool through_tunnel(const http::FileServerHandler& request) const;
  // The Host names this server: an IP literal, localhost, the machine's own
  // names, allowed_hosts, or (through the tunnel) the remote URL's host.
  bool host_served(const http::FileServerHandler& request) const;
  // 421 with the address to use instead: JSON for /api/ paths, else a short page.
  void refuse_host(http::FileServerHandler& request) const;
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
  std::vector<const http::Route*> memory_routes_;  // the GET rows answered from memory
};

}  // namespace tarnwell::app

#include "app/request_dispatch.h"

#include "access/auth_manager.h"
#include "access/session_tracker.h"
#include "app/route_table.h"
#include "app/services.h"
#include "core/app_log.h"
#include "core/text.h"
#include "http/file_server_handler.h"
#include "web/pending_page.h"

namespace tarnwell::app {

using http::FileServerHandler;
using http::Method;
using http::Phase;
using http::Route;

namespace {
constexpr std::string_view BLOCKED_PAGE = "<h1>Access Denied</h1><p>Your IP has been blocked by administrator.</p>";

bool cross_site_post(const http::FileServerHandler& request) {
  if (core::iequals(request.header("Sec-Fetch-Site"), "cross-site")) return true;
  auto origin = request.head().headers.find("Origin");
  if (!origin) return false;
  // The origin's authority ("http://host:port" -> "host:port") must be the Host we were asked by.
  std::string_view value = core::trim(*origin);
  auto scheme_end = value.find("://");
  if (scheme_end == std::string_view::npos) return true;  // "null" and other opaque origins
  std::string_view scheme = value.substr(0, scheme_end);
  std::string authority = core::to_lower(value.substr(scheme_end + 3));
  std::string host = core::to_lower(core::trim(request.header("Host")));
  auto strip_default_port = [](std::string& a, std::string_view port) {
    if (a.ends_with(port)) a.resize(a.size() - port.size());
  };
  strip_default_port(authority, core::iequals(scheme, "https") ? ":443" : ":80");
  strip_default_port(host, core::iequals(scheme, "https") ? ":443" : ":80");
  return authority != host;
}
}  // namespace

RequestDispatch::RequestDispatch(Services& services)
    : services_(services), contexts_(services), routes_(route_table(contexts_)) {}

void RequestDispatch::route(FileServerHandler& request) const {
  const std::string& method = request.method();
  if (method == "GET")
    route_get(request);
  else if (method == "POST")
    route_post(request);
  else if (method == "HEAD")
    route_head(request);
  else
    request.send_head(200, "OK", {});  // OPTIONS
}

bool RequestDispatch::run_phase(FileServerHandler& request, Method method, Phase phase) const {
  for (const Route& route : routes_) {
    if (route.method != method || route.phase != phase) continue;
    if (!http::route_matches(route, request.raw_path(), request.path())) continue;
    if (!route.handler) return false;
    bool admin_only = route.access == http::Access::admitted_admin || route.access == http::Access::admin_before_gate;
    if (admin_only && !request.is_local_admin(request.get_effective_client_ip()))
      http::send_refusal(request, route.refusal);
    else
      route.handler(request);
    return true;
  }
  return false;
}

bool RequestDispatch::gate_exempt(const FileServerHandler& request, Method method) const {
  for (const Route& route : routes_)
    if (route.method == method && route.phase == Phase::after_gate && route.access == http::Access::public_access &&
        http::route_matches(route, request.raw_path(), request.path()))
      return true;
  return false;
}

const Route& RequestDispatch::fallback(Method method) const {
  for (const Route& route : routes_)
    if (route.method == method && route.phase == Phase::fallback) return route;
  throw std::logic_error("no fallback route");
}

bool RequestDispatch::admitted(const FileServerHandler& request) const {
  return services_.auth_manager->is_authorized(request.get_effective_client_ip(), request.is_remote_for_access());
}

void RequestDispatch::touch_session(const FileServerHandler& request) const {
  try {
    services_.session_tracker->touch(request.get_effective_client_ip(), request.user_agent(), request.raw_path());
  } catch (const std::exception& e) {
    core::print_line(std::string("session_tracker.touch: ") + e.what());
  }
}

void RequestDispatch::route_get(FileServerHandler& request) const {
  if (run_phase(request, Method::get, Phase::before_gate)) return;

  bool is_admitted = admitted(request);
  if (!is_admitted && !gate_exempt(request, Method::get)) {
    auto& auth = *services_.auth_manager;
    std::string ip = request.get_effective_client_ip();
    if (auth.is_blacklisted(ip, request.is_behind_proxy())) {
      request.send_html(BLOCKED_PAGE, 403);
      return;
    }
    if (!auth.is_pending(ip)) auth.add_request(ip, request.user_agent(), request.is_behind_proxy());
    request.send_html(web::generate_pending_page(ip));
    return;
  }
  if (is_admitted) touch_session(request);
  if (run_phase(request, Method::get, Phase::after_gate)) return;
  http::send_refusal(request, fallback(Method::get).refusal);
}

void RequestDispatch::route_post(FileServerHandler& request) const {
  if (cross_site_post(request)) {
    request.send_error(403, "Cross-site request refused");
    return;
  }
  if (run_phase(request, Method::post, Phase::before_gate)) return;
  if (!admitted(request)) {
    request.send_error(403, "Not authorized");
    return;
  }
  touch_session(request);
  if (run_phase(request, Method::post, Phase::after_gate)) return;
  http::send_refusal(request, fallback(Method::post).refusal);
}

void RequestDispatch::route_head(FileServerHandler& request) const {
  if (admitted(request))
    request.send_error(404, "File not found");  // headers only: HEAD sends no body
  else
    http::send_refusal(request, fallback(Method::head).refusal);
}

}  // namespace tarnwell::app

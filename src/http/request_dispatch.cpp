// The access gate and the route table walk for each method.
#include "access/auth_manager.h"
#include "access/session_tracker.h"
#include "core/app_log.h"
#include "app/services.h"
#include "http/file_server_handler.h"
#include "http/route_table.h"
#include "core/text.h"
#include "web/pending_page.h"

namespace tarnwell::http {

namespace {
constexpr std::string_view BLOCKED_PAGE = "<h1>Access Denied</h1><p>Your IP has been blocked by administrator.</p>";

// Runs the first route of `method` among rows [first, last] that takes the
// request. Returns false when none does (or the one that does is not built).
bool run_routes(FileServerHandler& request, Method method, int first, int last) {
  for (const Route& route : route_table()) {
    // The catch-all rows are skipped here because they would match before later rows had their
    // turn; fallback_route picks them up.
    if (route.method != method || route.row < first || route.row > last || route.compare == Compare::any) continue;
    if (!route_matches(route, request.raw_path(), request.path())) continue;
    // A matching row without a handler ends the walk, so later rows that would also match are not
    // tried.
    if (!route.handler) return false;
    bool admin_only = route.access == Access::admitted_admin || route.access == Access::admin_before_gate;
    // A refused client still counts as answered: the function returns true and no caller sends a
    // second response.
    if (admin_only && !request.is_local_admin(request.get_effective_client_ip()))
      send_refusal(request, route.refusal);
    else
      route.handler(request);
    return true;
  }
  return false;
}

const Route& fallback_route(Method method) {
  for (const Route& route : route_table())
    if (route.method == method && route.compare == Compare::any) return route;
  throw std::logic_error("no fallback route");
}
}  // namespace

bool FileServerHandler::admitted() const {
  return services_.auth_manager->is_authorized(get_effective_client_ip(), is_remote_for_access());
}

void FileServerHandler::touch_session() {
  // A failure in the tracker is only logged, so it cannot cost the client its answer.
  try {
    services_.session_tracker->touch(get_effective_client_ip(), user_agent(), raw_path());
  } catch (const std::exception& e) {
    core::print_line(std::string("session_tracker.touch: ") + e.what());
  }
}

void FileServerHandler::answer_unrouted() {
  Method method = head_.method == "POST" ? Method::post : Method::get;
  send_refusal(*this, fallback_route(method).refusal);
}

void FileServerHandler::do_GET() {
  // These rows run before the gate, so blocked and waiting clients reach them too, and no session
  // is touched.
  if (run_routes(*this, Method::get, 1, 3)) return;

  bool is_admitted = admitted();
  // run_routes checks for the local administrator but not for admission, so this test is what
  // keeps other clients from the rows from 4 on.
  if (!is_gate_exempt_get(raw_path()) && !is_admitted) {
    auto& auth = *services_.auth_manager;
    std::string ip = get_effective_client_ip();
    // Asked before the pending list, so that a blocked client is refused without being entered as
    // a new request.
    if (auth.is_blacklisted(ip, is_behind_proxy())) {
      send_html(BLOCKED_PAGE, 403);
      return;
    }
    // A client that loads the page again while it waits does not file a second request.
    if (!auth.is_pending(ip)) auth.add_request(ip, user_agent(), is_behind_proxy());
    send_html(web::generate_pending_page(ip));
    return;
  }
  // An exempt path can get here without admission; such a visit leaves the session tracker alone.
  if (is_admitted) touch_session();
  if (run_routes(*this, Method::get, 4, 41) || run_routes(*this, Method::get, FIRST_OWN_ROW, LAST_OWN_ROW)) return;
  answer_unrouted();
}

bool FileServerHandler::cross_site_post() const {
  // Sec-Fetch-Site can only settle the matter as cross-site; with any other value, or none, the
  // Origin comparison decides.
  if (core::iequals(header("Sec-Fetch-Site"), "cross-site")) return true;
  auto origin = head_.headers.find("Origin");
  if (!origin) return false;
  // The origin's authority ("http://host:port" -> "host:port") must be the Host we were asked by.
  std::string_view value = core::trim(*origin);
  auto scheme_end = value.find("://");
  if (scheme_end == std::string_view::npos) return true;  // "null" and other opaque origins
  std::string_view scheme = value.substr(0, scheme_end);
  std::string authority = core::to_lower(value.substr(scheme_end + 3));
  std::string host = core::to_lower(core::trim(header("Host")));
  auto strip_default_port = [](std::string& a, std::string_view port) {
    if (a.ends_with(port)) a.resize(a.size() - port.size());
  };
  // Host carries no scheme, so the origin's scheme picks the default port for both sides: with
  // https, "Box:443" becomes "box" and equals a Host of "box", while "box:8443" stays different.
  strip_default_port(authority, core::iequals(scheme, "https") ? ":443" : ":80");
  strip_default_port(host, core::iequals(scheme, "https") ? ":443" : ":80");
  return authority != host;
}

void FileServerHandler::do_POST() {
  // Comes before the first route walk, so the rows tried ahead of the gate are covered as well.
  if (cross_site_post()) {
    send_error(403, "Cross-site request refused");
    return;
  }
  if (run_routes(*this, Method::post, 43, 46)) return;
  // Unlike a GET, a POST has no exempt paths and does not put the client on the pending list.
  if (!admitted()) {
    send_error(403, "Not authorized");
    return;
  }
  touch_session();
  if (run_routes(*this, Method::post, 47, 60)) return;
  answer_unrouted();
}

void FileServerHandler::do_HEAD() {
  if (admitted())
    send_error(404, "File not found");  // headers only: HEAD sends no body
  else
    send_refusal(*this, fallback_route(Method::head).refusal);
}

void FileServerHandler::do_OPTIONS() { send_head(200, "OK", {}); }

}  // namespace tarnwell::http

/*
 * Takes each request through a fixed series of checks and hands it to the first fitting row of the
 * route table. route() settles the Host name first and then splits by method; GET and POST try the
 * rows before the gate, then admission, then the rows after it, and end at the method's fallback
 * refusal. Position in the table decides between rows of the same method and phase. The table and
 * the contexts are built once in the constructor and only read afterwards. answers_from_memory()
 * walks the same rows to foretell, without running anything, whether a request can be answered
 * from memory.
 */
#include "app/request_dispatch.h"

#include <algorithm>
#include <chrono>

#include "access/auth_manager.h"
#include "access/session_tracker.h"
#include "app/route_table.h"
#include "app/services.h"
#include "core/app_log.h"
#include "core/assets.h"
#include "core/config_store.h"
#include "core/page_template.h"
#include "core/text.h"
#include "http/file_server_handler.h"
#include "http/host_check.h"
#include "http/http_status.h"
#include "http/local_host.h"
#include "http/url_codec.h"
#include "remote/remote_access.h"
#include "web/pending_page.h"
#include "web/secure_address.h"
#include "web/server_addresses.h"

namespace tarnwell::app {

using http::FileServerHandler;
using http::Method;
using http::Phase;
using http::Route;

namespace {
constexpr std::string_view BLOCKED_PAGE = "<h1>Access Denied</h1><p>Your IP has been blocked by administrator.</p>";

constexpr int MISDIRECTED = 421;
// The Host text comes from the client and can be long; the cut keeps the answer and the log line
// short.
constexpr std::size_t HOST_SHOWN_MAX = 255;  // bytes of a refused Host that the answer and the log repeat

// Whether the authority of an Origin or Referer value ("http://host:port/...")
// is the Host we were asked by; default ports count as absent. Opaque origins
// ("null") and values without a scheme match nothing.
bool same_authority(std::string_view url, std::string_view host_header) {
  url = core::trim(url);
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view scheme = url.substr(0, scheme_end);
  std::string_view rest = url.substr(scheme_end + 3);
  std::string authority = core::to_lower(rest.substr(0, rest.find_first_of("/?#")));
  std::string host = core::to_lower(core::trim(host_header));
  auto strip_default_port = [](std::string& a, std::string_view port) {
    if (a.ends_with(port)) a.resize(a.size() - port.size());
  };
  std::string_view default_port = core::iequals(scheme, "https") ? ":443" : ":80";
  strip_default_port(authority, default_port);
  strip_default_port(host, default_port);
  return authority == host;
}

// The machine's name, asked of the system at most once a second on each thread.
const std::string& machine_name() {
  // One copy per thread needs no lock, and the returned reference stays valid on that thread. The
  // text behind it can change at the next call there, so a caller that keeps it longer has to copy
  // it. An empty name is not held for the second but asked for again.
  thread_local std::string name;
  thread_local std::chrono::steady_clock::time_point asked;
  auto now = std::chrono::steady_clock::now();
  if (name.empty() || now - asked > std::chrono::seconds(1)) {
    name = web::host_name();
    asked = now;
  }
  return name;
}

// A POST that another site's page made: its Origin (or, without one, its
// Referer) names another server than Host, or the browser says so.
bool cross_site_post(const http::FileServerHandler& request) {
  // Only "cross-site" decides here. Other values, or no such header, go on to the comparison of
  // names below.
  if (core::iequals(request.header("Sec-Fetch-Site"), "cross-site")) return true;
  const auto& headers = request.head().headers;
  std::string host = request.header("Host");
  // When Origin is present it has the last word and Referer is not read. An Origin of "null"
  // matches no Host, so such a POST counts as cross-site.
  if (auto origin = headers.find("Origin")) return !same_authority(*origin, host);
  if (auto referer = headers.find("Referer"); referer && !core::trim(*referer).empty())
    return !same_authority(*referer, host);
  // A client that sends none of these headers, as many programs other than browsers do, is let
  // through to the later checks.
  return false;
}
}  // namespace

// The handlers in routes_ hold references into contexts_, and memory_routes_ holds pointers into
// routes_. The members are declared in that order for this reason, routes_ must not grow or be
// reordered afterwards, and the class cannot be copied.
RequestDispatch::RequestDispatch(Services& services)
    : services_(services), contexts_(services), routes_(route_table(contexts_)) {
  for (const Route& route : routes_)
    if (route.from_memory && route.method == Method::get) memory_routes_.push_back(&route);
}

// Both halves are needed: a request that looks proxied counts only if its direct peer is loopback
// or in the trusted_proxies setting.
bool RequestDispatch::through_tunnel(const FileServerHandler& request) const {
  const std::string& peer = request.peer().ip;
  return request.is_behind_proxy() &&
         (http::is_loopback_peer(peer) || services_.config->trusted_proxies()->contains(peer));
}

bool RequestDispatch::host_served(const FileServerHandler& request) const {
  // The rules only borrow this list through a raw pointer, so the variable has to live until
  // host_is_served() has returned.
  auto allowed = services_.config->allowed_hosts();
  http::HostRules rules;
  rules.machine = machine_name();
  rules.allowed = allowed.get();
  // The public name counts only for requests that came through the tunnel. A device that connects
  // directly under that name is judged by the other rules alone.
  if (through_tunnel(request)) rules.tunnel_host = http::url_host(services_.remote_access->published()->public_url);
  return http::host_is_served(request.header("Host"), rules);
}

void RequestDispatch::refuse_host(FileServerHandler& request) const {
  std::string host(core::trim(request.header("Host")).substr(0, HOST_SHOWN_MAX));
  // Through the tunnel the way in is its public address; on the network, the primary address.
  std::string address;
  // A public URL without an http or https scheme, an empty one included, is no address to send
  // anyone to; the network address below is used then.
  if (through_tunnel(request)) {
    std::string public_url = services_.remote_access->published()->public_url;
    if (core::starts_with_icase(public_url, "http://") || core::starts_with_icase(public_url, "https://"))
      address = std::move(public_url);
  }
  if (address.empty()) address = web::plain_url(web::get_all_ips().front(), services_.config->port());
  request.log_message("code 421, message Host not served: " + host, 0);
  // HEAD must not carry a body, so it gets the status and the type only. This test has to come
  // before the choice between JSON and page.
  if (request.method() == "HEAD") {
    request.send_head(MISDIRECTED, http::reason_phrase(MISDIRECTED), {{"Content-type", "text/html; charset=utf-8"}});
  } else if (request.raw_path().starts_with("/api/")) {
    request.send_json(MISDIRECTED, {{"success", false},
                                    {"error", "This server does not answer to the name " + host + "; use " + address},
                                    {"address", address}});
  } else {
    request.send_html(
        core::render(core::asset("http/wrong_host_page.html"),
                     {core::text("host", host), core::attr("address_attr", address), core::text("address", address)}),
        MISDIRECTED);
  }
}

// OPTIONS skips the Host check and is answered with a bare 200. Every other method has to pass the
// check first, whatever rows it might match.
void RequestDispatch::route(FileServerHandler& request) const {
  const std::string& method = request.method();
  // Before every route and the gate: a page that pointed its own name at this
  // machine reaches it under that name, from an approved device's browser too.
  if (method != "OPTIONS" && !host_served(request)) {
    refuse_host(request);
    return;
  }
  if (method == "GET")
    route_get(request);
  else if (method == "POST")
    route_post(request);
  else if (method == "HEAD")
    route_head(request);
  else
    request.send_head(200, "OK", {});  // OPTIONS
}

// Must agree with what route() would do with the same target: the rows before the gate are
// searched first and the first match decides, even if a row answered from memory matches further
// on. For "/api/can-upload" that is row 27, so the answer is true; for "/files" it is false. Host
// check and admission are left to route().
bool RequestDispatch::answers_from_memory(std::string_view method, std::string_view target) const {
  if (method != "GET") return false;
  std::string parsed = http::parsed_path(target);
  // Most requests match no row answered from memory: they need no walk.
  auto from_memory = [&](const Route* route) { return http::route_matches(*route, target, parsed); };
  // Only a shortcut: a target that fits none of these rows cannot get true from the walk below
  // either.
  if (std::none_of(memory_routes_.begin(), memory_routes_.end(), from_memory)) return false;
  // The row that takes it, whichever way the gate decides: the first of the
  // rows before the gate, else of those after it.
  for (Phase phase : {Phase::before_gate, Phase::after_gate})
    for (const Route& route : routes_)
      if (route.method == Method::get && route.phase == phase && http::route_matches(route, target, parsed))
        return route.from_memory && route.handler;
  return false;
}

// True means the request has been answered, by the handler or by a refusal, and the caller must
// send nothing more. Only the two administrator levels are checked here; plain admission is the
// caller's business, so an A::admitted row placed before the gate would run for everybody.
bool RequestDispatch::run_phase(FileServerHandler& request, Method method, Phase phase) const {
  for (const Route& route : routes_) {
    if (route.method != method || route.phase != phase) continue;
    if (!http::route_matches(route, request.raw_path(), request.path())) continue;
    // A matching row without a handler ends the search instead of letting a later row take over,
    // and the caller goes on to its next step.
    if (!route.handler) return false;
    bool admin_only = route.access == http::Access::admitted_admin || route.access == http::Access::admin_before_gate;
    // The first matching row also decides the refusal. An admitted device that is no administrator
    // and asks for /admin-monitor gets row 10's 403 page, and no later row is tried.
    if (admin_only && !request.is_local_admin(request.get_effective_client_ip()))
      http::send_refusal(request, route.refusal);
    else
      route.handler(request);
    return true;
  }
  return false;
}

// Looks for any public row that matches, while run_phase() takes the first match of any access
// level. A public row after the gate must therefore not overlap an earlier row that needs
// admission, or the earlier one would run for a visitor who was not admitted.
bool RequestDispatch::gate_exempt(const FileServerHandler& request, Method method) const {
  for (const Route& route : routes_)
    if (route.method == method && route.phase == Phase::after_gate && route.access == http::Access::public_access &&
        http::route_matches(route, request.raw_path(), request.path()))
      return true;
  return false;
}

// The table has to hold a fallback row for each method asked for here. Only the refusal of that
// row is used, since these rows have no handler.
const Route& RequestDispatch::fallback(Method method) const {
  for (const Route& route : routes_)
    if (route.method == method && route.phase == Phase::fallback) return route;
  throw std::logic_error("no fallback route");
}

bool RequestDispatch::admitted(const FileServerHandler& request) const {
  return services_.auth_manager->is_authorized(request.get_effective_client_ip(), request.is_remote_for_access());
}

// Keeping track of sessions is secondary: an exception is printed and the request is still
// answered.
void RequestDispatch::touch_session(const FileServerHandler& request) const {
  try {
    services_.session_tracker->touch(request.get_effective_client_ip(), request.user_agent(), request.raw_path());
  } catch (const std::exception& e) {
    core::print_line(std::string("session_tracker.touch: ") + e.what());
  }
}

void RequestDispatch::route_get(FileServerHandler& request) const {
  if (run_phase(request, Method::get, Phase::before_gate)) return;

  // Asked once and kept, because both the gate and the session touch depend on it.
  bool is_admitted = admitted(request);
  // A visitor who is not admitted gets past this point only for a public row, such as
  // /api/check-auth, and then no session is touched for them.
  if (!is_admitted && !gate_exempt(request, Method::get)) {
    auto& auth = *services_.auth_manager;
    std::string ip = request.get_effective_client_ip();
    // The blacklist comes before the access request, so a blocked address does not get back onto
    // the list waiting for approval.
    if (auth.is_blacklisted(ip, request.is_behind_proxy())) {
      request.send_html(BLOCKED_PAGE, 403);
      return;
    }
    // A waiting visitor may load pages again and again; this test keeps each of those loads from
    // adding another request.
    if (!auth.is_pending(ip)) auth.add_request(ip, request.user_agent(), request.is_behind_proxy());
    request.send_html(web::generate_pending_page(ip));
    return;
  }
  if (is_admitted) touch_session(request);
  if (run_phase(request, Method::get, Phase::after_gate)) return;
  http::send_refusal(request, fallback(Method::get).refusal);
}

void RequestDispatch::route_post(FileServerHandler& request) const {
  // Comes before the rows ahead of the gate, since those change settings and access rights and go
  // by the client's address. A foreign page open in an administrator's browser would send its POST
  // from that very address.
  if (cross_site_post(request)) {
    request.send_error(403, "Cross-site request refused");
    return;
  }
  if (run_phase(request, Method::post, Phase::before_gate)) return;
  // Unlike GET, this neither records an access request nor looks for public rows. A public POST
  // row would have to stand before the gate to be reachable without admission.
  if (!admitted(request)) {
    request.send_error(403, "Not authorized");
    return;
  }
  touch_session(request);
  if (run_phase(request, Method::post, Phase::after_gate)) return;
  http::send_refusal(request, fallback(Method::post).refusal);
}

// Runs no row at all: even for a path that GET serves, an admitted client gets 404 and the rest
// get the refusal of the HEAD fallback row.
void RequestDispatch::route_head(FileServerHandler& request) const {
  if (admitted(request))
    request.send_error(404, "File not found");  // headers only: HEAD sends no body
  else
    http::send_refusal(request, fallback(Method::head).refusal);
}

}  // namespace tarnwell::app

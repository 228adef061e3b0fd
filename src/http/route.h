#pragma once
// One row of a route table: method, paths, how the path is compared, who is
// served, when in the dispatch the row is tried, what everyone else gets, and
// the handler. A route whose handler is not there yet answers as unrouted.
#include <functional>
#include <string_view>
#include <vector>

namespace tarnwell::http {

class FileServerHandler;

enum class Method { get, post, head, options };

enum class Compare {
  parsed_exact,  // the parsed path (query and ";" parameters removed) equals
  raw_exact,     // the request target as sent equals
  raw_prefix,    // the request target as sent begins with
  any,
};

enum class Access {
  public_access,      // everyone, answered before the gate or exempt from it
  admin_before_gate,  // only the local administrator, admitted or not
  admitted,           // clients that pass the gate
  admitted_admin,     // admitted clients that are also the local administrator
};

struct Refusal {
  enum class Form { none, error_page, json, html };
  constexpr Refusal() = default;
  constexpr Refusal(Form f, int s, std::string_view t, std::string_view proxied = {})
      : form(f), status(s), text(t), through_proxy(proxied) {}
  Form form = Form::none;
  int status = 0;
  std::string_view text;           // error page message, JSON error or HTML body
  std::string_view through_proxy;  // JSON error for a proxied request, when it differs
};

// When a row is tried: the rows of a phase are tried in table order.
enum class Phase {
  before_gate,  // before the access gate, for every client
  after_gate,   // once the client passed the gate; public rows here are exempt from it
  fallback,     // what a request that no other row took gets
};

using Handler = std::function<void(FileServerHandler&)>;

struct Route {
  int row;
  Method method;
  std::vector<std::string_view> paths;
  Compare compare;
  Access access;
  Phase phase;
  Refusal refusal;
  Handler handler;  // empty: not built yet, answered as unrouted
  // The handler, the gate and the session touch before it only read and
  // change what is in memory: the request is answered on the event loop.
  bool from_memory = false;
};

// True when `route` takes the request (raw target and parsed path given).
bool route_matches(const Route& route, std::string_view raw, std::string_view parsed);

// Sends the route's refusal.
void send_refusal(FileServerHandler& handler, const Refusal& refusal);

}  // namespace tarnwell::http

#pragma once
// Every path the server answers, in the order the dispatchers test them: method,
// paths, how the path is compared, who is served, what everyone else gets, and
// the handler. A route whose handler is not there yet answers as unrouted.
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

using Handler = void (*)(FileServerHandler&);

struct Route {
  int row;
  Method method;
  std::vector<std::string_view> paths;
  Compare compare;
  Access access;
  Refusal refusal;
  Handler handler;  // nullptr: not built yet, answered as unrouted
};

const std::vector<Route>& route_table();

// Rows added beyond the numbered ones (101 on) are answered after the
// numbered rows of the same method and stage.
inline constexpr int FIRST_OWN_ROW = 101;
inline constexpr int LAST_OWN_ROW = 199;

// True when `route` takes the request (raw target and parsed path given).
bool route_matches(const Route& route, std::string_view raw, std::string_view parsed);

// Sends the route's refusal.
void send_refusal(FileServerHandler& handler, const Refusal& refusal);

// Rows answered before the gate; the GET paths exempt from the gate.
bool is_gate_exempt_get(std::string_view raw);

}  // namespace tarnwell::http

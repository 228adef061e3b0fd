/*
 * Answers the remote-access routes. The status handler replies from the published snapshot, and
 * the page handler leaves the building to generate_remote_page. The two POST handlers read a JSON
 * object, check its fields and then act, one by saving a record through RemoteAccess, the other by
 * running the ngrok client. The helpers throw on a bad body, and the handlers turn that into a
 * JSON error reply before anything is stored or started.
 */
#include "remote/remote_endpoints.h"

#include "core/app_log.h"
#include "core/config_store.h"
#include "core/text.h"
#include "http/file_server_handler.h"
#include "remote/ngrok_setup.h"
#include "remote/remote_access.h"
#include "remote/remote_page.h"
#include "web/page_endpoints.h"
#include "web/server_addresses.h"

namespace tarnwell::remote {
using nlohmann::json;
using nlohmann::ordered_json;

namespace {
// The largest body these endpoints read; a token or a URL is far smaller.
constexpr std::size_t BODY_LIMIT = 256 * 1024;

// A missing or null field gives the fallback. A value of another type throws with the key in the
// message, such as "token must be text", and the handlers send that message as the error.
std::string text_field(const json& body, const char* key, std::string fallback) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw std::runtime_error(std::string(key) + " must be text");
  return it->get<std::string>();
}

// The body as a JSON object (empty: {}). Both bodies may carry a token, and the
// parser's own message quotes what it last read, so a parse failure is named
// without it. A body over the limit or nested too deep is http::BodyRefused.
json read_object_body(http::FileServerHandler& request) {
  std::string text = request.read_json_text(BODY_LIMIT);
  json body = text.empty() ? json::object() : json::parse(text, nullptr, false);
  // Tested before the type, because a discarded value is no object either and would get the wrong
  // message.
  if (body.is_discarded()) throw std::runtime_error("request body is not valid JSON");
  if (!body.is_object()) throw std::runtime_error("request body must be a JSON object");
  return body;
}

bool starts_with_web_scheme(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}
}  // namespace

void handle_remote_status(http::FileServerHandler& request, const RemoteContext& remote) {
  // One snapshot serves the whole reply, so the flag and the URL belong together even when a save
  // lands meanwhile.
  auto published = remote.remote.published();
  std::string local_url = "http://" + web::get_all_ips().front() + ":" + std::to_string(remote.config.port());
  // A URL stays stored while remote access is off, but the reply then gives an empty one.
  request.send_json(200, {{"enabled", published->enabled},
                          {"public_url", published->enabled ? published->public_url : std::string()},
                          {"local_url", local_url}});
}

void handle_remote_page(http::FileServerHandler& request, const RemoteContext& remote) {
  web::send_page_or_error(request, remote, generate_remote_page, "Remote Access");
}

void handle_remote_config(http::FileServerHandler& request, const RemoteContext& remote) {
  ordered_json record;
  try {
    json body = read_object_body(request);
    bool enabled = false;
    if (auto it = body.find("enabled"); it != body.end() && !it->is_null()) {
      if (!it->is_boolean()) throw std::runtime_error("enabled must be true or false");
      enabled = it->get<bool>();
    }
    std::string public_url(core::trim(text_field(body, "public_url", "")));
    std::string tunnel_type = text_field(body, "tunnel_type", "custom");
    text_field(body, "auth_token", "");  // accepted and never kept
    // The scheme matters only when there is something to publish. With enabled false a URL is
    // stored as typed, and with enabled true an empty URL is accepted, which leaves nothing
    // published.
    if (enabled && !public_url.empty() && !starts_with_web_scheme(public_url)) {
      request.send_json(400, {{"success", false}, {"error", "URL must start with http:// or https://"}});
      return;
    }
    // Has the keys of the default record plus updated_at; auth_token stays as an empty text.
    record = {{"enabled", enabled},
              {"public_url", public_url},
              {"tunnel_type", tunnel_type},
              {"auth_token", ""},
              {"updated_at", local_time_text()}};
  } catch (const http::BodyRefused& e) {
    // A refused body brings its own HTTP status; the other errors from this block become a 400
    // below.
    request.send_json(e.status, {{"success", false}, {"error", e.what()}});
    return;
  } catch (const std::exception& e) {
    request.send_json(400, {{"success", false}, {"error", e.what()}});
    return;
  }
  // Both values are copied out before the record is moved into save, since the reply still needs
  // them.
  const bool enabled = record["enabled"].get<bool>();
  const std::string public_url = record["public_url"].get<std::string>();
  std::string error = remote.remote.save(std::move(record));
  if (!error.empty()) {
    request.send_json(500, {{"success", false}, {"error", "Error saving remote access config: " + error}});
    return;
  }
  request.send_json(200, {{"success", true},
                          {"message", "Remote access configuration saved"},
                          {"public_url", enabled ? public_url : std::string()}});
}

void handle_setup_ngrok_token(http::FileServerHandler& request, const RemoteContext&) {
  std::string token;
  try {
    json body = read_object_body(request);
    token = std::string(core::trim(text_field(body, "token", "")));
  } catch (const http::BodyRefused& e) {
    request.send_json(e.status, {{"success", false}, {"error", e.what()}});
    return;
  } catch (const std::exception& e) {
    request.send_json(500, {{"success", false}, {"error", e.what()}});
    return;
  }
  // The token is trimmed by now, so one made of spaces alone ends here and no client is started.
  if (token.empty()) {
    request.send_json(400, {{"success", false}, {"error", "Token is required"}});
    return;
  }
  // Holds this handler until the client ends or the default limit of 60 seconds runs out.
  NgrokSetup setup = setup_ngrok_token(token);
  request.send_json(setup.status, setup.body);
  if (setup.status == 200) core::print_line(ngrok_success_block(local_time_text()));
}

}  // namespace tarnwell::remote

/*
 * Answers HTTP requests about the access list with JSON. The reporting handlers take the client's
 * address from the request, or copy lists out of AuthManager, and reply with status 200. The
 * changing handler picks an action from the path and passes it to change_address, which reads a
 * small body, checks the address and makes one call on AuthManager. No state is held here, so the
 * handlers depend on AuthManager for locking and saving.
 */
#include "access/access_endpoints.h"

#include "access/auth_manager.h"
#include "core/text.h"
#include "http/file_server_handler.h"

namespace tarnwell::access {
using nlohmann::ordered_json;

void handle_check_auth(http::FileServerHandler& request, const AccessContext& access) {
  auto& auth = access.auth;
  std::string ip = request.get_effective_client_ip();
  request.send_json(200, {{"authorized", auth.is_authorized(ip, request.is_remote_for_access())},
                          {"rejected", auth.is_blacklisted(ip)},
                          {"pending", auth.is_pending(ip)}});
}

void handle_check_admin(http::FileServerHandler& request, const AccessContext& /*access*/) {
  std::string ip = request.get_effective_client_ip();
  request.send_json(200, {{"is_admin", request.is_local_admin(ip)},
                          {"ip", ip},
                          {"is_remote", request.is_behind_proxy()}});
}

void handle_pending_requests(http::FileServerHandler& request, const AccessContext& access) {
  // Started as an object so that an empty list is sent as {} and not null. ordered_json keeps
  // insertion order, so the address waiting longest comes first.
  ordered_json body = ordered_json::object();
  for (const auto& [ip, entry] : access.auth.get_pending_requests())
    body[ip] = {{"time", entry.time}, {"user_agent", entry.user_agent}};
  request.send_json(200, body);
}

void handle_authorized_ips(http::FileServerHandler& request, const AccessContext& access) {
  auto& auth = access.auth;
  request.send_json(200, {{"whitelist", auth.whitelist()}, {"blacklist", auth.blacklist()}});
}

namespace {
// An address and nothing else.
constexpr std::size_t ACCESS_CHANGE_BODY_LIMIT = 4 * 1024;

enum class Change { approve, reject, remove };

void change_address(http::FileServerHandler& request, const AccessContext& access, Change change) {
  try {
    auto body = request.read_json_body(ACCESS_CHANGE_BODY_LIMIT);
    if (!body.is_object()) throw std::runtime_error("request body must be a JSON object");
    std::string ip;
    // An absent or null ip, or one of white space only, leaves the text empty and ends in the 400
    // below; a number or a list throws and is answered by the last catch.
    if (auto it = body.find("ip"); it != body.end() && !it->is_null()) {
      if (!it->is_string()) throw std::runtime_error("ip must be text");
      ip = std::string(core::trim(it->get<std::string>()));
    }
    if (ip.empty()) {
      request.send_json(400, {{"success", false}, {"error", "ip is required"}});
      return;
    }
    auto& auth = access.auth;
    switch (change) {
      case Change::approve: auth.approve_ip(ip, false); break;
      case Change::reject: auth.reject_ip(ip, false); break;
      // remove_ip takes the hint before the remote flag, the reverse of approve_ip and reject_ip.
      case Change::remove: auth.remove_ip(ip, {}, false); break;
    }
    request.send_json(200, {{"success", true}});
  } catch (const http::BodyRefused& e) {
    // A refused body brings its own status; other failures are answered with 400.
    request.send_json(e.status, {{"success", false}, {"error", e.what()}});
  } catch (const std::exception& e) {
    request.send_json(400, {{"success", false}, {"error", e.what()}});
  }
}
}  // namespace

void handle_access_change(http::FileServerHandler& request, const AccessContext& access) {
  const std::string& path = request.raw_path();
  change_address(request, access,
                 path == "/api/approve-ip"  ? Change::approve
                 : path == "/api/reject-ip" ? Change::reject
                                            : Change::remove);
}

}  // namespace tarnwell::access

#pragma once
// The access list: approved (whitelist), blocked (blacklist) and waiting
// (pending) addresses, and the display names given to addresses. One lock
// guards everything, including the write of auth.json; no other lock is ever
// taken while it is held.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"

namespace tarnwell::access {

inline constexpr double PENDING_EXPIRY_SEC = 600;

// Trims surrounding white space; nothing else.
std::string normalize_lan_ip(std::string_view ip);

// "127.0.0.1", "localhost" and "::1": always admitted on a direct request.
bool is_local_address(std::string_view ip);

struct PendingRequest {
  double time = 0;
  std::string user_agent;
  std::string status = "pending";
};

using PendingList = std::vector<std::pair<std::string, PendingRequest>>;  // insertion order

class AuthManager {
 public:
  explicit AuthManager(std::filesystem::path file, core::Clock clock = core::now_seconds);

  bool is_authorized(std::string_view ip, bool is_remote = false) const;
  bool is_blacklisted(std::string_view ip, bool is_remote = false) const;
  bool is_pending(std::string_view ip) const;
  bool add_request(std::string_view ip, std::string_view user_agent = {}, bool is_remote = false);
  PendingList get_pending_requests();

  bool approve_ip(std::string_view ip, bool is_remote = false, std::string_view mac_hint = {});
  bool reject_ip(std::string_view ip, bool is_remote = false, std::string_view mac_hint = {});
  bool remove_ip(std::string_view ip, std::string_view mac_hint = {}, bool is_remote = false);

  bool set_user_alias(std::string_view ip, std::string_view name, bool is_remote = false);
  std::string get_user_alias(std::string_view ip, bool is_remote = false) const;

  // Copies taken under the lock.
  std::set<std::string> whitelist() const;
  std::set<std::string> blacklist() const;
  std::map<std::string, std::string> user_aliases() const;

  bool save_auth();

  // Called, outside the lock, when an address that was not waiting starts to wait.
  using RequestListener = std::function<void(const std::string& ip, const std::string& user_agent)>;
  void set_request_listener(RequestListener listener);

 private:
  void load_auth();
  bool save_locked();
  void erase_pending_locked(const std::string& ip);

  std::filesystem::path file_;
  core::Clock clock_;
  mutable std::mutex lock_;
  std::set<std::string> whitelist_;
  std::set<std::string> blacklist_;
  PendingList pending_;
  std::map<std::string, std::string> user_aliases_;
  RequestListener listener_;
};

}  // namespace tarnwell::access

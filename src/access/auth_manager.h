#pragma once
// The access list: approved (whitelist), blocked (blacklist) and waiting
// (pending) addresses, and the display names given to addresses. One lock
// guards everything, including the write of auth.json; no other lock is ever
// taken while it is held.
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/clock.h"

namespace tarnwell::access {

inline constexpr double PENDING_EXPIRY_SEC = 600;
// Addresses waiting at once; a new one beyond them drops the one waiting longest.
inline constexpr std::size_t MAX_PENDING_REQUESTS = 256;
// An address longer than this (an IPv6 one with a zone is far shorter) is not
// one: no request is recorded for it.
inline constexpr std::size_t MAX_PENDING_ADDRESS_BYTES = 64;
// A user agent is kept up to this many bytes (real ones are a few hundred).
inline constexpr std::size_t MAX_PENDING_USER_AGENT_BYTES = 512;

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
  // Records the address as waiting (its user agent cut to MAX_PENDING_USER_AGENT_BYTES),
  // after dropping the requests older than PENDING_EXPIRY_SEC and, when
  // MAX_PENDING_REQUESTS are waiting, the oldest one. False, with no change,
  // for a listed address or one longer than MAX_PENDING_ADDRESS_BYTES.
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
  using PendingEntries = std::list<std::pair<std::string, PendingRequest>>;
  void erase_pending_locked(const std::string& ip);
  PendingEntries::iterator drop_pending_locked(PendingEntries::iterator entry);
  void expire_pending_locked(double now);

  std::filesystem::path file_;
  core::Clock clock_;
  mutable std::mutex lock_;
  std::set<std::string> whitelist_;
  std::set<std::string> blacklist_;
  // The waiting addresses in insertion order, and where each one is in it:
  // the gate asks about one address on every request.
  PendingEntries pending_;
  std::unordered_map<std::string, PendingEntries::iterator> pending_index_;
  std::map<std::string, std::string> user_aliases_;
  RequestListener listener_;
};

}  // namespace tarnwell::access

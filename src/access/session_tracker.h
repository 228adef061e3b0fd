#pragma once
// Browser sessions (in memory, keyed by fingerprint, 48 hours) and the upload
// permissions kept in client_permissions.json. One lock guards both; while it is
// held the access list's lock may be taken, never the other way round.
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"

namespace tarnwell::access {

class AuthManager;

inline constexpr double ONLINE_THRESHOLD_SEC = 300;
inline constexpr double SESSION_RETENTION_SEC = 172800;
// A browser that changes its user agent at will makes a new session each
// time: one address keeps its most recent sessions, and the table its most
// recent overall. What a session keeps of its user agent and last path is cut
// (its fingerprint is made from the whole user agent).
inline constexpr std::size_t MAX_SESSIONS_PER_ADDRESS = 64;
inline constexpr std::size_t MAX_SESSIONS = 4096;
inline constexpr std::size_t MAX_SESSION_USER_AGENT_BYTES = 512;
inline constexpr std::size_t MAX_SESSION_PATH_BYTES = 2048;

struct SessionRecord {
  std::string fingerprint;
  std::string ip;
  std::string user_agent;
  std::string device;
  std::string browser;
  double last_seen = 0;
  std::string last_path;
};

// Raised by apply_admin_update for a body it cannot use; the text is the reply's error.
struct BadUpdate : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SessionTracker {
 public:
  explicit SessionTracker(std::filesystem::path permissions_file, core::Clock clock = core::now_seconds);

  void touch(std::string_view ip, std::string_view user_agent, std::string_view path);
  bool is_online(double last_seen, double threshold = ONLINE_THRESHOLD_SEC) const;
  std::pair<bool, std::string> can_upload(std::string_view ip, std::string_view user_agent) const;
  nlohmann::ordered_json get_admin_snapshot(double threshold = ONLINE_THRESHOLD_SEC);
  nlohmann::ordered_json apply_admin_update(const nlohmann::json& update, const AuthManager& auth);

  std::vector<SessionRecord> sessions();  // pruned copy, table order

 private:
  void load_permissions();
  void save_permissions_locked();
  void prune_locked(double now);
  // Makes room for a new session of `ip` within both limits.
  void make_room_locked(const std::string& ip);
  void forget_address_locked(const std::string& ip);
  std::pair<bool, std::string> can_upload_locked(const std::string& ip,
                                                 std::string_view user_agent) const;

  std::filesystem::path file_;
  core::Clock clock_;
  mutable std::mutex lock_;
  std::vector<SessionRecord> sessions_;  // insertion order; at most MAX_SESSIONS
  std::unordered_map<std::string, std::size_t> sessions_of_address_;
  bool upload_disabled_globally_ = false;
  std::set<std::string> download_only_ips_;
  std::set<std::string> download_only_devices_;
};

}  // namespace tarnwell::access

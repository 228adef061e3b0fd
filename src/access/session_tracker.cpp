/*
 * Tracks recently seen browsers and decides who may upload. touch records each visit under the
 * browser's fingerprint, replacing the earlier record or adding one after making room; sessions
 * live in memory only. can_upload checks the global switch, then the address, then the
 * fingerprint, against permissions loaded at construction and rewritten by apply_admin_update.
 * Addresses pass through normalize_ip before they are stored or compared, so all lookups agree.
 * Methods ending in _locked need lock_ held by the caller.
 */
#include "access/session_tracker.h"

#include <algorithm>
#include <cmath>

#include "access/auth_manager.h"
#include "access/client_identity.h"
#include "core/app_log.h"
#include "core/json_file.h"
#include "core/json_truth.h"
#include "core/text.h"
#include "core/text_codec.h"

namespace tarnwell::access {
using nlohmann::json;
using nlohmann::ordered_json;

SessionTracker::SessionTracker(std::filesystem::path permissions_file, core::Clock clock)
    : file_(std::move(permissions_file)), clock_(std::move(clock)) {
  load_permissions();
}

// Missing keys keep their defaults, and list elements that are not text are skipped. A list key
// holding something other than an array throws, which ends the reading with a message.
void SessionTracker::load_permissions() {
  std::lock_guard guard(lock_);
  try {
    auto data = core::load_json_file(file_);
    if (!data) return;
    if (!data->is_object()) throw std::runtime_error("client_permissions.json does not hold an object");
    if (auto it = data->find("upload_disabled_globally"); it != data->end())
      upload_disabled_globally_ = core::json_truth(*it);
    if (auto it = data->find("download_only_ips"); it != data->end()) {
      if (!it->is_array()) throw std::runtime_error("download_only_ips is not a list");
      for (const auto& v : *it)
        if (v.is_string()) download_only_ips_.insert(normalize_ip(v.get<std::string>()));
    }
    if (auto it = data->find("download_only_devices"); it != data->end()) {
      if (!it->is_array()) throw std::runtime_error("download_only_devices is not a list");
      for (const auto& v : *it)
        if (v.is_string()) download_only_devices_.insert(v.get<std::string>());
    }
  } catch (const std::exception& e) {
    core::print_line(std::string("Error loading client permissions: ") + e.what());
  }
}

void SessionTracker::save_permissions_locked() {
  ordered_json data;
  data["upload_disabled_globally"] = upload_disabled_globally_;
  data["download_only_ips"] = download_only_ips_;  // std::set: sorted ascending
  data["download_only_devices"] = download_only_devices_;
  std::string error = core::save_json_file(file_, data, core::JsonText::ascii);
  if (!error.empty()) core::print_line("Error saving client permissions: " + error);
}

// Drops sessions idle for more than 48 hours: at exactly 172800 seconds a session stays. The
// address count is lowered for each one dropped, so it keeps matching the table.
void SessionTracker::prune_locked(double now) {
  std::erase_if(sessions_, [&](const SessionRecord& r) {
    if (now - r.last_seen <= SESSION_RETENTION_SEC) return false;
    forget_address_locked(r.ip);
    return true;
  });
}

// sessions_of_address_ holds the number of records in sessions_ for each address. An entry that
// reaches zero is erased, so the map never outgrows the table.
void SessionTracker::forget_address_locked(const std::string& ip) {
  auto it = sessions_of_address_.find(ip);
  if (it != sessions_of_address_.end() && --it->second == 0) sessions_of_address_.erase(it);
}

// Must run before the new session is added and counted, which is why both limits are tested with
// >=. An address with 64 sessions loses its least recently seen one and is back at 64 after the
// addition. If that also took a full table from 4096 to 4095, the second test drops nothing more.
void SessionTracker::make_room_locked(const std::string& ip) {
  // A linear search, since the table is in insertion order and a revisit updates last_seen in
  // place. It returns end() only if nothing matches, which the limits checked below rule out.
  auto least_recent = [&](bool same_address) {
    auto oldest = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
      if ((!same_address || it->ip == ip) && (oldest == sessions_.end() || it->last_seen < oldest->last_seen))
        oldest = it;
    return oldest;
  };
  auto drop = [&](std::vector<SessionRecord>::iterator it) {
    // The count is lowered first because the address is read from the record that erase destroys.
    forget_address_locked(it->ip);
    sessions_.erase(it);
  };
  auto of_address = sessions_of_address_.find(ip);
  if (of_address != sessions_of_address_.end() && of_address->second >= MAX_SESSIONS_PER_ADDRESS)
    drop(least_recent(true));
  if (sessions_.size() >= MAX_SESSIONS) drop(least_recent(false));
}

void SessionTracker::touch(std::string_view ip, std::string_view user_agent, std::string_view path) {
  // The record is built before the lock is taken, so hashing and user agent matching do not hold
  // up other requests.
  SessionRecord record;
  record.ip = normalize_ip(ip);
  record.user_agent = core::utf8_prefix_bytes(user_agent, MAX_SESSION_USER_AGENT_BYTES);
  // Made from the whole user agent, not the cut copy, so that two long ones differing only past
  // 512 bytes remain separate sessions.
  record.fingerprint = fingerprint_for(record.ip, user_agent);
  std::tie(record.device, record.browser) = describe_client(record.user_agent);
  record.last_seen = clock_();
  record.last_path = core::utf8_prefix_bytes(path, MAX_SESSION_PATH_BYTES);

  std::lock_guard guard(lock_);
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [&](const SessionRecord& r) { return r.fingerprint == record.fingerprint; });
  // An equal fingerprint implies an equal address, because the address is its first part, so the
  // counts need no change when a record is replaced.
  if (it != sessions_.end()) {
    *it = std::move(record);
  } else {
    // Expired sessions go first, so that they do not use up the limits and push out live ones.
    prune_locked(record.last_seen);
    make_room_locked(record.ip);
    ++sessions_of_address_[record.ip];
    sessions_.push_back(std::move(record));
  }
  prune_locked(clock_());
}

bool SessionTracker::is_online(double last_seen, double threshold) const { return clock_() - last_seen < threshold; }

std::pair<bool, std::string> SessionTracker::can_upload_locked(const std::string& ip,
                                                               std::string_view user_agent) const {
  // The first rule that applies supplies the reason, from the widest to the narrowest. ip must
  // already be normalized, since both the address list and the fingerprints are built from that
  // form.
  if (upload_disabled_globally_) return {false, "Administrator has disabled uploads for everyone."};
  if (download_only_ips_.contains(ip)) return {false, "This IP is restricted to download only."};
  if (download_only_devices_.contains(fingerprint_for(ip, user_agent)))
    return {false, "This device/browser is restricted to download only."};
  return {true, ""};
}

std::pair<bool, std::string> SessionTracker::can_upload(std::string_view ip, std::string_view user_agent) const {
  std::string normalized = normalize_ip(ip);
  std::lock_guard guard(lock_);
  return can_upload_locked(normalized, user_agent);
}

namespace {
// Rounds down to whole units: 59 gives "59s ago", 150 gives "2m ago" and 7260 gives "2h ago".
std::string idle_text(long long s) {
  if (s < 60) return std::to_string(s) + "s ago";
  long long m = s / 60;
  if (m < 60) return std::to_string(m) + "m ago";
  return std::to_string(m / 60) + "h ago";
}
}  // namespace

ordered_json SessionTracker::get_admin_snapshot(double threshold) {
  std::lock_guard guard(lock_);
  double now = clock_();
  prune_locked(now);
  ordered_json snapshot;
  // A whole threshold is sent as an integer, so 300.0 appears as 300 while 2.5 stays as it is.
  snapshot["online_threshold_sec"] = threshold == std::floor(threshold) ? ordered_json(static_cast<long long>(threshold))
                                                                        : ordered_json(threshold);
  snapshot["server_time"] = now;
  snapshot["global_upload_disabled"] = upload_disabled_globally_;
  ordered_json list = ordered_json::array();
  for (const auto& r : sessions_) {
    double idle = now - r.last_seen;
    // Held at zero in case the clock was set back after the visit.
    long long seconds = std::max(0LL, static_cast<long long>(std::floor(idle)));
    // Compares the unrounded idle time: 299.9 seconds is online and shown as 299, while 300 is
    // offline with "5m ago".
    bool online = idle < threshold;
    ordered_json entry;
    entry["fingerprint"] = r.fingerprint;
    entry["ip"] = r.ip;
    entry["user_agent"] = r.user_agent;
    entry["device"] = r.device;
    entry["browser"] = r.browser;
    entry["last_seen"] = r.last_seen;
    entry["last_path"] = r.last_path;
    entry["seconds_since_activity"] = seconds;
    entry["online"] = online;
    entry["status_text"] = online ? std::string("Online") : "Offline \u00b7 last activity " + idle_text(seconds);
    entry["download_only_device"] = download_only_devices_.contains(r.fingerprint);
    entry["upload_allowed"] = can_upload_locked(r.ip, r.user_agent).first;
    list.push_back(std::move(entry));
  }
  snapshot["sessions"] = std::move(list);
  return snapshot;
}

std::vector<SessionRecord> SessionTracker::sessions() {
  std::lock_guard guard(lock_);
  prune_locked(clock_());
  return sessions_;
}

namespace {
// Calls `fn` for each address of a list in an update: absent or null is empty;
// each element must be text or a false-like value (null, false, 0), which
// stands for no address. A bad element stops the update where it is.
template <class Fn>
void for_each_address(const json& update, const char* key, Fn fn) {
  auto it = update.find(key);
  if (it == update.end() || it->is_null()) return;
  if (!it->is_array()) throw BadUpdate(std::string(key) + " must be a list of addresses");
  for (const auto& v : *it) {
    bool false_like = v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v.get<double>() == 0);
    if (v.is_string())
      fn(normalize_ip(v.get<std::string>()));
    else if (!false_like)
      throw BadUpdate(std::string(key) + " holds a value that is not an address: " + v.dump());
  }
}

// A device list: each element turned into text and trimmed; empty ones are skipped.
std::vector<std::string> device_list(const json& update, const char* key) {
  std::vector<std::string> out;
  auto it = update.find(key);
  if (it == update.end() || it->is_null()) return out;
  if (!it->is_array()) throw BadUpdate(std::string(key) + " must be a list of devices");
  for (const auto& v : *it) {
    // Text is taken as it is, because dump would put quotes around it. Other values use their JSON
    // form: 12 becomes "12", and null becomes empty and is skipped.
    std::string text(core::trim(v.is_string() ? v.get<std::string>() : v.is_null() ? std::string() : v.dump()));
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}
}  // namespace

// Applies the parts in a fixed order: global switch, bulk action, then the single lists. Later
// parts win, so a bulk action can be combined with exceptions in one update, and an address named
// in both lists ends up allowed to upload.
ordered_json SessionTracker::apply_admin_update(const json& update, const AuthManager& auth) {
  if (!update.is_object()) throw BadUpdate("the update must be a JSON object");
  std::lock_guard guard(lock_);
  if (auto it = update.find("global_upload_disabled"); it != update.end())
    upload_disabled_globally_ = core::json_truth(*it);

  std::set<std::string> permitted;
  // Takes the access list's lock while lock_ is held. Code running under the access list's lock
  // must therefore never call into this class, or the two could deadlock.
  for (const auto& ip : auth.whitelist()) permitted.insert(normalize_ip(ip));
  for (auto ip : {"::1", "127.0.0.1", "localhost"}) permitted.insert(ip);

  // Any other bulk text is ignored, as is a value that is not text.
  if (auto it = update.find("bulk"); it != update.end() && it->is_string()) {
    if (*it == "all_download_only") {
      // Replaces the list instead of adding to it, so addresses no longer approved drop out.
      // Devices are cleared because their addresses are now covered.
      download_only_ips_ = permitted;
      download_only_devices_.clear();
    } else if (*it == "all_allow_upload") {
      download_only_ips_.clear();
      download_only_devices_.clear();
      // Lifts the global switch too, even if this same update has just set it.
      upload_disabled_globally_ = false;
    }
  }
  for_each_address(update, "ips_download_only", [&](const std::string& ip) {
    // Addresses that are neither approved nor local are skipped without an error.
    if (permitted.contains(ip)) download_only_ips_.insert(ip);
  });
  // No approval check here: an address removed from the whitelist since then can still be taken
  // off.
  for_each_address(update, "ips_allow_upload", [&](const std::string& ip) { download_only_ips_.erase(ip); });
  for (auto& d : device_list(update, "devices_download_only")) download_only_devices_.insert(std::move(d));
  for (const auto& d : device_list(update, "devices_allow_upload")) download_only_devices_.erase(d);
  // One write covers the whole update, after all its parts have been applied.
  save_permissions_locked();
  return ordered_json{{"success", true}};
}

}  // namespace tarnwell::access

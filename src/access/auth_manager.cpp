/*
 * Decides which addresses are admitted, blocked or waiting, and keeps the decisions in a JSON
 * file. Construction loads the file; add_request then queues unknown addresses in memory, and
 * approve_ip, reject_ip or remove_ip takes them out of the queue, changes the lists and rewrites
 * the file. Waiting requests are not saved, so they end with the process. Methods ending in
 * _locked expect the caller to hold lock_, which is not recursive, so they must not call the
 * public methods that take it.
 */
#include "access/auth_manager.h"

#include <algorithm>

#include "core/text_codec.h"
#include "core/app_log.h"
#include "core/json_file.h"
#include "core/text.h"

namespace tarnwell::access {
using nlohmann::ordered_json;

std::string normalize_lan_ip(std::string_view ip) { return std::string(core::trim(ip)); }

bool is_local_address(std::string_view ip) { return ip == "127.0.0.1" || ip == "localhost" || ip == "::1"; }

AuthManager::AuthManager(std::filesystem::path file, core::Clock clock)
    : file_(std::move(file)), clock_(std::move(clock)) {
  load_auth();
}

void AuthManager::load_auth() {
  std::lock_guard guard(lock_);
  try {
    // No value here leaves the lists empty without a message; the file is first written by a later
    // save.
    auto data = core::load_json_file(file_);
    if (!data) return;
    if (!data->is_object()) throw std::runtime_error("auth.json does not hold an object");
    auto read_list = [&](const char* key, std::set<std::string>& into) {
      auto it = data->find(key);
      if (it == data->end() || !it->is_array()) return;
      for (const auto& v : *it)
        if (v.is_string()) into.insert(v.get<std::string>());
    };
    // A missing key or a value that is not an array counts as an empty list, and elements that are
    // not text are skipped.
    read_list("whitelist", whitelist_);
    read_list("blacklist", blacklist_);
    if (auto it = data->find("user_aliases"); it != data->end() && it->is_object()) {
      for (const auto& [ip, name] : it->items()) {
        if (!name.is_string()) continue;
        std::string trimmed(core::trim(name.get<std::string>()));
        // Blank names are not kept, matching set_user_alias, where a blank name means no alias.
        if (!trimmed.empty()) user_aliases_[ip] = trimmed;
      }
    }
  } catch (const std::exception& e) {
    // An exception can come after part of the data was taken in, so everything is cleared rather
    // than run on half a list.
    whitelist_.clear();
    blacklist_.clear();
    user_aliases_.clear();
    core::print_line(std::string("Error loading auth: ") + e.what());
  }
}

// Writes both lists and the aliases as one document. The lock stays held during the write, so
// files are written in the order of the changes. On failure the change remains in memory and the
// error is printed.
bool AuthManager::save_locked() {
  ordered_json data;
  data["whitelist"] = whitelist_;
  data["blacklist"] = blacklist_;
  data["user_aliases"] = ordered_json::object();
  for (const auto& [ip, name] : user_aliases_) data["user_aliases"][ip] = name;
  std::string error = core::save_json_file(file_, data, core::JsonText::ascii);
  if (!error.empty()) {
    core::print_line("Error saving auth: " + error);
    return false;
  }
  return true;
}

bool AuthManager::save_auth() {
  std::lock_guard guard(lock_);
  return save_locked();
}

// pending_ and pending_index_ must always change together. The index can store list iterators
// because erasing or adding other std::list entries leaves them valid.
void AuthManager::erase_pending_locked(const std::string& ip) {
  auto it = pending_index_.find(ip);
  if (it == pending_index_.end()) return;
  pending_.erase(it->second);
  pending_index_.erase(it);
}

AuthManager::PendingEntries::iterator AuthManager::drop_pending_locked(PendingEntries::iterator entry) {
  // The index goes first: its key is read from the entry, which the next line destroys. The
  // returned iterator lets a loop carry on.
  pending_index_.erase(entry->first);
  return pending_.erase(entry);
}

// Only entries strictly older than the limit go: at 600 seconds one stays, at 601 it is dropped.
void AuthManager::expire_pending_locked(double now) {
  for (auto it = pending_.begin(); it != pending_.end();)
    it = now - it->second.time > PENDING_EXPIRY_SEC ? drop_pending_locked(it) : std::next(it);
}

bool AuthManager::is_authorized(std::string_view ip, bool is_remote) const {
  // Local addresses pass without a lookup on direct requests only; on a remote one they must be in
  // the whitelist like any other.
  if (!is_remote && is_local_address(ip)) return true;
  std::lock_guard guard(lock_);
  return whitelist_.contains(normalize_lan_ip(ip));
}

bool AuthManager::is_blacklisted(std::string_view ip, bool) const {
  std::lock_guard guard(lock_);
  return blacklist_.contains(normalize_lan_ip(ip));
}

bool AuthManager::is_pending(std::string_view ip) const {
  std::string key = normalize_lan_ip(ip);
  std::lock_guard guard(lock_);
  return pending_index_.contains(key);
}

bool AuthManager::add_request(std::string_view ip, std::string_view user_agent_in, bool) {
  std::string key = normalize_lan_ip(ip);
  if (key.size() > MAX_PENDING_ADDRESS_BYTES) return false;
  std::string user_agent = core::utf8_prefix_bytes(user_agent_in, MAX_PENDING_USER_AGENT_BYTES);
  RequestListener listener;
  {
    std::lock_guard guard(lock_);
    if (whitelist_.contains(key) || blacklist_.contains(key)) return false;
    double now = clock_();
    // Read before the old entry is erased, since afterwards a repeated request would look new and
    // reach the listener again.
    bool was_pending = pending_index_.contains(key);
    // Taking the old entry out and adding it at the end with a new time keeps the list in time
    // order, which the expiry from the front relies on.
    erase_pending_locked(key);
    // Insertion order is time order, so the stale ones are at the front.
    while (!pending_.empty() && now - pending_.front().second.time > PENDING_EXPIRY_SEC)
      drop_pending_locked(pending_.begin());
    // The new entry is not in yet, hence >=: with 256 waiting, one is dropped to leave 255, and
    // the addition brings it back to 256.
    if (pending_.size() >= MAX_PENDING_REQUESTS) drop_pending_locked(pending_.begin());
    pending_.emplace_back(key, PendingRequest{now, user_agent, "pending"});
    pending_index_[key] = std::prev(pending_.end());
    // Copied under the lock, so set_request_listener may replace the original while this copy is
    // being called.
    if (!was_pending) listener = listener_;
  }
  if (listener) listener(key, user_agent);  // outside the lock: it may print
  return true;
}

void AuthManager::set_request_listener(RequestListener listener) {
  std::lock_guard guard(lock_);
  listener_ = std::move(listener);
}

PendingList AuthManager::get_pending_requests() {
  std::lock_guard guard(lock_);
  expire_pending_locked(clock_());
  return PendingList(pending_.begin(), pending_.end());
}

bool AuthManager::approve_ip(std::string_view ip, bool, std::string_view) {
  std::string key = normalize_lan_ip(ip);
  std::lock_guard guard(lock_);
  // Leaving the queue, entering one list and leaving the other happen under one lock, so no reader
  // sees the address in both lists or in neither.
  erase_pending_locked(key);
  whitelist_.insert(key);
  blacklist_.erase(key);
  save_locked();
  return true;
}

bool AuthManager::reject_ip(std::string_view ip, bool, std::string_view) {
  std::string key = normalize_lan_ip(ip);
  std::lock_guard guard(lock_);
  erase_pending_locked(key);
  blacklist_.insert(key);
  whitelist_.erase(key);
  save_locked();
  return true;
}

// Forgets the address entirely, alias included; its next add_request is treated as a new one and
// reaches the listener.
bool AuthManager::remove_ip(std::string_view ip, std::string_view, bool) {
  std::string key = normalize_lan_ip(ip);
  std::lock_guard guard(lock_);
  whitelist_.erase(key);
  blacklist_.erase(key);
  erase_pending_locked(key);
  user_aliases_.erase(key);
  save_locked();
  return true;
}

// A blank name removes the alias. True is returned even if there was none to remove; only an empty
// address gives false.
bool AuthManager::set_user_alias(std::string_view ip, std::string_view name, bool) {
  std::string key = normalize_lan_ip(ip);
  if (key.empty()) return false;
  std::string trimmed(core::trim(name));
  std::lock_guard guard(lock_);
  if (trimmed.empty())
    user_aliases_.erase(key);
  else
    user_aliases_[key] = trimmed;
  save_locked();
  return true;
}

std::string AuthManager::get_user_alias(std::string_view ip, bool) const {
  std::lock_guard guard(lock_);
  auto it = user_aliases_.find(normalize_lan_ip(ip));
  return it == user_aliases_.end() ? std::string() : it->second;
}

std::set<std::string> AuthManager::whitelist() const {
  std::lock_guard guard(lock_);
  return whitelist_;
}

std::set<std::string> AuthManager::blacklist() const {
  std::lock_guard guard(lock_);
  return blacklist_;
}

std::map<std::string, std::string> AuthManager::user_aliases() const {
  std::lock_guard guard(lock_);
  return user_aliases_;
}

}  // namespace tarnwell::access

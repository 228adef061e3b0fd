/*
 * Loads the configuration and publishes it as separate atomic values, so readers never wait for a
 * writer. Every load or change passes through adopt, which derives the port and the address sets
 * from one JSON object. The setters serialise on save_lock_, copy the current object, change one
 * key and save the whole, which keeps unknown keys.
 */
#include "core/config_store.h"

#include "core/app_log.h"
#include "core/json_file.h"

namespace tarnwell::core {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

const AddressSet& default_admin_ips() {
  static const AddressSet ips{"127.0.0.1", "localhost", "::1"};
  return ips;
}

ordered_json load_config(const fs::path& file) {
  try {
    if (auto value = load_json_file(file); value && value->is_object()) return *value;
  } catch (const std::exception&) {
    // unreadable or not JSON: the defaults below
  }
  return ordered_json{{"port", DEFAULT_PORT}};
}

namespace {
// The fallback applies only when the key is missing or not an array. An empty array gives an empty
// set, and entries that are not strings are dropped.
AddressSet string_set(const ordered_json& config, const char* key, const AddressSet& fallback) {
  auto it = config.find(key);
  if (it == config.end() || !it->is_array()) return fallback;
  AddressSet out;
  for (const auto& v : *it)
    if (v.is_string()) out.insert(v.get<std::string>());
  return out;
}

// Accepts integers from 0 to 65535; 70000, -1 or the string "9000" all give DEFAULT_PORT.
int port_of(const ordered_json& config) {
  auto it = config.find("port");
  if (it != config.end() && it->is_number_integer()) {
    auto p = it->get<long long>();
    if (p >= 0 && p <= 65535) return static_cast<int>(p);
  }
  return DEFAULT_PORT;
}
}  // namespace

ConfigStore::ConfigStore(fs::path file) : file_(std::move(file)) { reload(); }

void ConfigStore::reload() { adopt(load_config(file_)); }

void ConfigStore::adopt(ordered_json config) {
  const int run_port = run_port_.load();
  // A port chosen for this run wins over the file's, which is how it survives reload().
  port_.store(run_port >= 0 ? run_port : port_of(config));
  admin_ips_.store(std::make_shared<const AddressSet>(string_set(config, "admin_ips", default_admin_ips())));
  trusted_proxies_.store(std::make_shared<const AddressSet>(string_set(config, "trusted_proxies", {})));
  allowed_hosts_.store(std::make_shared<const AddressSet>(string_set(config, "allowed_hosts", {})));
  // Moved last, because the lines above still read from `config`.
  config_.store(std::make_shared<const ordered_json>(std::move(config)));
}

bool ConfigStore::save_config(const ordered_json& config) {
  std::string error = save_json_file(file_, config, JsonText::ascii);
  if (!error.empty()) {
    print_line("Error saving config: " + error);
    return false;
  }
  return true;
}

bool ConfigStore::update(const char* key, ordered_json value) {
  std::lock_guard guard(save_lock_);
  auto next = *config_.load();
  next[key] = std::move(value);
  // Takes effect before it is saved, so a failed save returns false while the new value stays in
  // use for this run.
  adopt(next);
  return save_config(next);
}

bool ConfigStore::qr_secure() const {
  // This shared pointer keeps the object alive while `it` points into it, even if another thread
  // publishes a new one meanwhile.
  auto config = config_.load();
  auto it = config->find("qr_secure");
  return it != config->end() && it->is_boolean() && it->get<bool>();
}

double ConfigStore::staging_max_age_hours() const {
  auto config = config_.load();
  auto it = config->find("staging_max_age_hours");
  if (it == config->end() || !it->is_number()) return DEFAULT_STAGING_MAX_AGE_HOURS;
  double hours = it->get<double>();
  return hours > 0 ? hours : DEFAULT_STAGING_MAX_AGE_HOURS;
}

bool ConfigStore::set_port(int port, std::string* error) {
  std::lock_guard guard(save_lock_);
  auto next = *config_.load();
  next["port"] = port;
  // Saves first, the reverse of update(), so a failure returns before anything in memory has
  // changed.
  std::string failure = save_json_file(file_, next, JsonText::ascii);
  if (!failure.empty()) {
    print_line("Error saving config: " + failure);
    if (error) *error = failure;
    return false;
  }
  // Must come before adopt: with a run port of 9000 still set, saving 8081 would leave port() at
  // 9000.
  run_port_.store(-1);  // the port saved now is the one the next start takes
  adopt(std::move(next));
  return true;
}

void ConfigStore::set_port_for_run(int port) {
  std::lock_guard guard(save_lock_);
  run_port_.store(port);
  port_.store(port);
}

bool ConfigStore::set_admin_ips(const AddressSet& ips) {
  ordered_json list = ordered_json::array();
  for (const auto& ip : ips) list.push_back(ip);
  return update("admin_ips", std::move(list));
}

}  // namespace tarnwell::core

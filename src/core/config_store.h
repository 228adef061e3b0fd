#pragma once
// config.json: the port, the administrator addresses, the trusted proxies and
// the extra host names the server answers to.
// Unknown keys are kept and written back on the next save. Readers take the
// current values without locks: each value is replaced whole.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnwell::core {

using AddressSet = std::set<std::string>;

inline constexpr int DEFAULT_PORT = 8080;
inline constexpr double DEFAULT_STAGING_MAX_AGE_HOURS = 24;
const AddressSet& default_admin_ips();

// Reads the configuration object; never fails and prints nothing. A missing,
// unreadable or non-object file yields {"port": 8080}.
nlohmann::ordered_json load_config(const std::filesystem::path& file);

class ConfigStore {
 public:
  explicit ConfigStore(std::filesystem::path file);

  // Reads the file again and replaces CONFIG, PORT and ADMIN_IPS.
  void reload();

  std::shared_ptr<const nlohmann::ordered_json> config() const { return config_.load(); }
  int port() const { return port_.load(); }
  std::shared_ptr<const AddressSet> admin_ips() const { return admin_ips_.load(); }
  // "qr_secure": the terminal's QR code leads to the HTTPS address (while HTTPS is on).
  bool qr_secure() const;
  // "staging_max_age_hours": how long the chunks of an unfinished upload are
  // kept untouched before they are removed; a positive number, 24 otherwise.
  double staging_max_age_hours() const;
  // Peers whose X-Forwarded-For is believed, besides loopback ("trusted_proxies").
  std::shared_ptr<const AddressSet> trusted_proxies() const { return trusted_proxies_.load(); }
  // Names besides IP addresses, localhost and this machine's own names under
  // which the server is reached ("allowed_hosts", as written; empty by default),
  // such as a name the network's DNS gives it.
  std::shared_ptr<const AddressSet> allowed_hosts() const { return allowed_hosts_.load(); }

  // The port is taken only once the file holds it, so what runs and what the
  // next start reads agree; on failure `error` (when given) gets the reason
  // and PORT stays as it was.
  bool set_port(int port, std::string* error = nullptr);
  // A port for this run only (the command line): PORT is this port, through
  // reloads, until set_port takes another; config.json is not written.
  void set_port_for_run(int port);
  // The administrator set takes effect at once and is then saved; returns
  // what save_config returns.
  bool set_admin_ips(const AddressSet& ips);

  // Writes the object with an indent of 2; prints "Error saving config: {error}"
  // and returns false on failure.
  bool save_config(const nlohmann::ordered_json& config);

  const std::filesystem::path& file() const { return file_; }

 private:
  void adopt(nlohmann::ordered_json config);
  bool update(const char* key, nlohmann::ordered_json value);

  std::filesystem::path file_;
  std::mutex save_lock_;
  std::atomic<std::shared_ptr<const nlohmann::ordered_json>> config_;
  std::atomic<int> port_{DEFAULT_PORT};
  std::atomic<int> run_port_{-1};  // set_port_for_run, -1 when none
  std::atomic<std::shared_ptr<const AddressSet>> admin_ips_;
  std::atomic<std::shared_ptr<const AddressSet>> trusted_proxies_;
  std::atomic<std::shared_ptr<const AddressSet>> allowed_hosts_;
};

}  // namespace tarnwell::core

#pragma once
// Whether the server answers TLS on its port, and the fingerprint of the
// certificate it shows. Set by whoever starts the server; read by the pages
// and the window from any thread.
#include <mutex>
#include <optional>
#include <string>

namespace tarnwell::http {

class TlsStatus {
 public:
  // The SHA-256 fingerprint ("AA:BB:...") while HTTPS is on, nullopt while off.
  std::optional<std::string> fingerprint() const {
    std::lock_guard guard(lock_);
    return fingerprint_;
  }
  bool on() const { return fingerprint().has_value(); }

  void set_on(std::string fingerprint) {
    std::lock_guard guard(lock_);
    fingerprint_ = std::move(fingerprint);
  }
  void set_off() {
    std::lock_guard guard(lock_);
    fingerprint_.reset();
  }

 private:
  mutable std::mutex lock_;
  std::optional<std::string> fingerprint_;
};

}  // namespace tarnwell::http

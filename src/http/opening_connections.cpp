#include "http/opening_connections.h"

#include <algorithm>

namespace tarnwell::http {

namespace {
// A wave is this many opening connections at once; it has ended once fewer
// than a quarter of them are left.
constexpr int WAVE = 256;
}  // namespace

void OpeningConnections::set_limits(const ServerLimits& limits) {
  std::lock_guard guard(lock_);
  limits_ = limits;
}

OpeningConnections::Entry OpeningConnections::enter(const std::string& ip) {
  std::lock_guard guard(lock_);
  auto it = addresses_.find(ip);
  if ((it == addresses_.end() ? 0 : it->second.connections) >= limits_.opening_per_address) {
    if (it == addresses_.end() || it->second.refusing) return Entry::refused;
    it->second.refusing = true;
    return Entry::first_refused;
  }
  ++addresses_[ip].connections;
  if (++total_ > peak_) peak_ = total_;
  return Entry::admitted;
}

OpeningConnections::Entry OpeningConnections::charge(const std::string& ip, std::size_t more) {
  std::lock_guard guard(lock_);
  auto it = addresses_.find(ip);
  if (it == addresses_.end()) return Entry::admitted;  // not counted
  Address& a = it->second;
  if (a.bytes + more > limits_.opening_bytes_per_address) {
    if (a.refusing_bytes) return Entry::refused;
    a.refusing_bytes = true;
    return Entry::first_refused;
  }
  a.bytes += more;
  return Entry::admitted;
}

bool OpeningConnections::leave(const std::string& ip, std::size_t bytes) {
  std::lock_guard guard(lock_);
  auto it = addresses_.find(ip);
  if (it == addresses_.end()) return false;
  Address& a = it->second;
  a.bytes -= std::min(bytes, a.bytes);
  if (a.bytes <= limits_.opening_bytes_per_address / 2) a.refusing_bytes = false;
  if (--a.connections < limits_.opening_per_address) a.refusing = false;
  if (a.connections <= 0) addresses_.erase(it);
  --total_;
  if (peak_ < WAVE || total_ * 4 > peak_) return false;
  peak_ = total_;
  return true;
}

int OpeningConnections::open(const std::string& ip) const {
  std::lock_guard guard(lock_);
  auto it = addresses_.find(ip);
  return it == addresses_.end() ? 0 : it->second.connections;
}

}  // namespace tarnwell::http

#pragma once
// The connections of each peer address that are still shaking hands or
// sending their request head, and the bytes their heads hold, so one device
// cannot fill the server's memory with connections that never finish a
// request. The loopback address 127.0.0.1 is not counted: the local
// administrator's connections come from it and are never refused.
// Thread-safe: every event loop counts in the same table.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/server_limits.h"

namespace tarnwell::http {

class OpeningConnections {
 public:
  enum class Entry {
    admitted,
    refused,        // over the address's count
    first_refused,  // over it, the first since the address was under it
  };

  void set_limits(const ServerLimits& limits);

  // Whether `ip` may open one more connection; an admitted one counts until leave().
  Entry enter(const std::string& ip);
  // Counts `more` head bytes for a connection of `ip`; refused (and nothing
  // counted) when the address's heads would hold more than their budget.
  Entry charge(const std::string& ip, std::size_t more);
  // The connection has a complete head, or is closed; `bytes` are those it
  // had charged. True when a wave of such connections has just ended and
  // the memory they held should go back to the system.
  bool leave(const std::string& ip, std::size_t bytes);

  // Whether `ip` is counted at all.
  static bool counted(std::string_view ip) { return ip != "127.0.0.1"; }
  int open(const std::string& ip) const;

 private:
  struct Address {
    int connections = 0;
    std::size_t bytes = 0;
    bool refusing = false;        // refused one since its count was last under the cap
    bool refusing_bytes = false;  // refused a head since its bytes were last under half the budget
  };

  mutable std::mutex lock_;
  ServerLimits limits_;
  std::unordered_map<std::string, Address> addresses_;
  int total_ = 0;
  int peak_ = 0;  // the most open at once since the last wave ended
};

}  // namespace tarnwell::http

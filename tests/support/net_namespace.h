#pragma once
// A second device on a real network path: a network namespace of its own,
// joined to this machine by a veth pair over a /30 of 10.213.0.0/16 (this
// machine's end is .1 of the block, the namespace's end .2). The namespace's
// loopback and both ends are up. Everything made is removed when the object
// goes, after a failed test too.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tools/child_process.h"

namespace tarnwell::testing {

class NetNamespace {
 public:
  // A new namespace, or nullptr with the reason in `why_not` when this
  // machine does not let the test make one (not root, no `ip`, not permitted).
  static std::unique_ptr<NetNamespace> make(std::string& why_not);
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  const std::string& name() const { return name_; }
  // This machine's end of the pair, where a server for the namespace listens.
  const std::string& host_address() const { return host_address_; }
  // The namespace's own end: the address its connections come from.
  const std::string& inside_address() const { return inside_address_; }

  // Runs `argv` (argv[0] found on PATH) inside the namespace; its exit
  // status, standard output and error.
  tools::ChildResult run(const std::vector<std::string>& argv,
                         std::chrono::milliseconds time_out = std::chrono::seconds(10)) const;

 private:
  NetNamespace() = default;

  std::string name_;
  std::string host_link_;  // the pair's end on this machine; the other end goes with the namespace
  std::string host_address_, inside_address_;
  bool namespace_made_ = false;
  bool link_made_ = false;
};

}  // namespace tarnwell::testing

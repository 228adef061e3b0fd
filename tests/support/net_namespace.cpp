/*
 * Drives the `ip` program to build a network namespace linked to this machine by a veth pair, and
 * to take it down again. Construction goes step by step through make(), which sets a flag after
 * each thing it has made; the destructor removes just what the flags name, so every early return
 * cleans up after itself. The number of the address block also forms the link names, which is how
 * tests running side by side keep apart.
 */
#include "support/net_namespace.h"

#include <unistd.h>

#include <atomic>

#include "core/text.h"

namespace tarnwell::testing {
namespace {

// 16384 blocks of four addresses in 10.213.0.0/16.
constexpr int BLOCKS = 16384;
// Blocks tried, from one picked by the process id, before giving up.
constexpr int TRIES = 64;
// Applies to each single call of `ip`, not to the whole setup.
constexpr auto IP_TIME_OUT = std::chrono::seconds(10);

std::string ip_program() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (::access(p, X_OK) == 0) return p;
  return {};
}

std::string block_address(int block, int host) {
  return "10.213." + std::to_string(block / 64) + "." + std::to_string(block % 64 * 4 + host);
}

// Runs `ip` with `args`; empty text on success, otherwise what it said.
std::string ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ip_program()};
  argv.insert(argv.end(), args.begin(), args.end());
  tools::ChildResult r = tools::run_child(argv, IP_TIME_OUT);
  if (r.exit_status == 0 && !r.timed_out) return {};
  std::string said(core::trim(r.err.empty() ? r.out : r.err));
  if (r.timed_out) said += " (timed out)";
  // A failure must never come back as empty text, which callers take for success, so a silent one
  // is given its exit status.
  return said.empty() ? "exit status " + std::to_string(r.exit_status) : said;
}

}  // namespace

std::unique_ptr<NetNamespace> NetNamespace::make(std::string& why_not) {
  if (::geteuid() != 0) {
    why_not = "making a network namespace needs root";
    return nullptr;
  }
  if (ip_program().empty()) {
    why_not = "the ip program (iproute2) is not installed";
    return nullptr;
  }
  // Together with the process id this gives each namespace made by one process a name of its own.
  static std::atomic<int> made{0};
  const int pid = static_cast<int>(::getpid());
  const int n = made.fetch_add(1);
  std::unique_ptr<NetNamespace> ns(new NetNamespace);
  ns->name_ = "tarnwell-" + std::to_string(pid) + "-" + std::to_string(n);
  if (auto err = ip({"netns", "add", ns->name_}); !err.empty()) {
    why_not = "cannot make a network namespace: " + err;
    return nullptr;
  }
  ns->namespace_made_ = true;

  // The link's name reserves its block: a second test that picks the same
  // block cannot make a link of that name and moves on to the next.
  const int first = (pid * 8 + n) % BLOCKS;
  for (int i = 0; i < TRIES && !ns->link_made_; ++i) {
    int block = (first + i) % BLOCKS;
    std::string host_link = "twh" + std::to_string(block), inside_link = "twn" + std::to_string(block);
    std::string err = ip({"link", "add", host_link, "type", "veth", "peer", "name", inside_link, "netns", ns->name_});
    if (err.find("File exists") != std::string::npos) continue;
    if (!err.empty()) {
      why_not = "cannot make a veth pair: " + err;
      return nullptr;
    }
    ns->host_link_ = host_link;
    ns->link_made_ = true;
    std::string prefix = block_address(block, 0) + "/30";
    // The link name only keeps out other users of that name. This asks whether any interface here
    // already has an address inside the block.
    tools::ChildResult used = tools::run_child({ip_program(), "-4", "-o", "addr", "show", "to", prefix}, IP_TIME_OUT);
    if (!core::trim(used.out).empty()) {  // someone else's addresses: another block
      ip({"link", "del", host_link});
      // Cleared so that the loop goes on and the destructor does not delete the link a second
      // time.
      ns->link_made_ = false;
      continue;
    }
    ns->host_address_ = block_address(block, 1);
    ns->inside_address_ = block_address(block, 2);
    // The far end was created inside the namespace, so it is configured with "-n"; this machine's
    // end is configured directly.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"addr", "add", ns->host_address_ + "/30", "dev", host_link},
             {"link", "set", host_link, "up"},
             {"-n", ns->name_, "addr", "add", ns->inside_address_ + "/30", "dev", inside_link},
             {"-n", ns->name_, "link", "set", inside_link, "up"},
             {"-n", ns->name_, "link", "set", "lo", "up"}}) {
      if (auto e = ip(args); !e.empty()) {
        why_not = "cannot set up the veth pair: " + e;
        return nullptr;
      }
    }
  }
  if (!ns->link_made_) {
    why_not = "no free address block in 10.213.0.0/16";
    return nullptr;
  }
  return ns;
}

NetNamespace::~NetNamespace() {
  try {
    // Either end's removal takes the pair; the namespace's end goes with it.
    if (link_made_) ip({"link", "del", host_link_});
    if (namespace_made_) ip({"netns", "del", name_});
  } catch (...) {
  }
}

tools::ChildResult NetNamespace::run(const std::vector<std::string>& argv, std::chrono::milliseconds time_out) const {
  std::vector<std::string> all{ip_program(), "netns", "exec", name_};
  all.insert(all.end(), argv.begin(), argv.end());
  return tools::run_child(all, time_out);
}

}  // namespace tarnwell::testing

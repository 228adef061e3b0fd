/*
 * Makes the names the window shows for devices and remembers user agents by address. In both
 * naming functions an alias goes before the label built from the user agent. latest_agents draws
 * on session records, while AgentMemory holds just what remember() was given.
 */
#include "desktop/device_names.h"

#include <algorithm>

#include "access/client_identity.h"
#include "desktop/admin_input.h"

namespace tarnwell::desktop {

std::string device_label(std::string_view user_agent) {
  auto [device, browser] = access::describe_client(user_agent);
  return device + " - " + browser;
}

std::string device_name(const std::string& alias, const std::optional<std::string>& user_agent) {
  if (!alias.empty()) return utf8_prefix(alias, ALIAS_MAX_CHARS);
  if (user_agent) return device_label(*user_agent);
  return {};
}

std::string waiting_line(const std::string& ip, const std::string& alias, std::string_view user_agent) {
  const std::string label = alias.empty() ? device_label(user_agent) : utf8_prefix(alias, ALIAS_MAX_CHARS);
  return label + " at " + ip + " wants to connect";
}

std::map<std::string, std::string> latest_agents(const std::vector<access::SessionRecord>& sessions) {
  std::map<std::string, std::pair<double, std::string>> latest;
  for (const access::SessionRecord& s : sessions) {
    auto it = latest.find(s.ip);
    // Records of one address seen at 10, 30 and 20 leave the agent of 30; at equal times the later
    // one in the list wins.
    if (it == latest.end() || s.last_seen >= it->second.first) latest[s.ip] = {s.last_seen, s.user_agent};
  }
  std::map<std::string, std::string> out;
  for (auto& [ip, seen] : latest) out.emplace(ip, std::move(seen.second));
  return out;
}

void AgentMemory::remember(const std::string& ip, const std::string& user_agent) {
  // A repeated address gets a new serial and counts as newest again. The search below runs only
  // when a 1025th address comes in, and the newcomer, having the highest serial, is not the one
  // dropped.
  agents_[ip] = {++serial_, user_agent};
  if (agents_.size() <= MAX_REMEMBERED) return;
  auto oldest = std::min_element(agents_.begin(), agents_.end(), [](const auto& a, const auto& b) {
    return a.second.first < b.second.first;
  });
  agents_.erase(oldest);
}

std::optional<std::string> AgentMemory::find(const std::string& ip) const {
  auto it = agents_.find(ip);
  if (it == agents_.end()) return std::nullopt;
  return it->second.second;
}

}  // namespace tarnwell::desktop

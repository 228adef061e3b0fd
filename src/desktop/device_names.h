#pragma once
// How the window names a device: its label from the user agent ("Android -
// Chrome") beside its address, and the line that says it waits.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/session_tracker.h"

namespace tarnwell::desktop {

// "{device} - {browser}" of a user agent.
std::string device_label(std::string_view user_agent);

// What a row names a device by, shown before its address: the alias (cut to
// 13 characters) when it has one, else the label of its user agent when that
// is known, else nothing (the address alone).
std::string device_name(const std::string& alias, const std::optional<std::string>& user_agent);

// "{label} at {address} wants to connect"; the alias stands for the label when given.
std::string waiting_line(const std::string& ip, const std::string& alias, std::string_view user_agent);

// The user agent last seen from each address among the sessions.
std::map<std::string, std::string> latest_agents(const std::vector<access::SessionRecord>& sessions);

// User agents the window has seen waiting, by address, so blocked devices
// (which make no session) keep their names. Holds at most MAX_REMEMBERED
// addresses; beyond them the one remembered longest ago is forgotten.
class AgentMemory {
 public:
  static constexpr std::size_t MAX_REMEMBERED = 1024;
  void remember(const std::string& ip, const std::string& user_agent);
  std::optional<std::string> find(const std::string& ip) const;

 private:
  std::map<std::string, std::pair<unsigned long long, std::string>> agents_;  // ip -> (serial, agent)
  unsigned long long serial_ = 0;
};

}  // namespace tarnwell::desktop

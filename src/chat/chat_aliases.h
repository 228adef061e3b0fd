#pragma once
// The names each user gives its chat partners: owner fingerprint -> partner
// fingerprint -> alias. Private to the owner. Guarded by the alias lock and
// written whole to chat_aliases.json (readable UTF-8) after every change.
// The message lock may be held while the alias lock is taken, never the
// other way round.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chat/chat_message.h"

namespace tarnwell::chat {

inline constexpr std::size_t MAX_ALIAS_CHARS = 80;
// New aliases beyond these are refused, so the table and the file rewritten
// on every change stay small: a user names at most this many partners, and
// all users together at most the second.
inline constexpr std::size_t MAX_ALIASES_PER_OWNER = 256;
inline constexpr std::size_t MAX_ALIASES = 4096;

class ChatAliases {
 public:
  // Reads `file` (missing or unusable: no aliases) and saves there from now on.
  void load(const std::filesystem::path& file);

  // The owner's alias for the partner, or empty text.
  std::string get_chat_alias(std::string_view owner, std::string_view partner) const;
  // Stores the alias (an empty one removes it); the value is the stored alias.
  Outcome<std::string> set_chat_alias(std::string_view owner, std::string_view partner, std::string_view alias);
  // A copy of all the owner's aliases: partner -> alias.
  nlohmann::ordered_json aliases_of(std::string_view owner) const;

 private:
  void save_locked() const;

  mutable std::mutex lock_;  // the alias lock
  std::filesystem::path file_;
  nlohmann::ordered_json table_ = nlohmann::ordered_json::object();
  std::size_t count_ = 0;  // aliases in the table, over all owners
};

// The table kept from a loaded chat_aliases.json value.
nlohmann::ordered_json clean_alias_table(const nlohmann::ordered_json& loaded);

}  // namespace tarnwell::chat

/*
 * Keeps a JSON object of owner, partner and alias in memory and rewrites the whole file after a
 * change. Keys and aliases are trimmed on load as well as on lookup, so both sides meet on the
 * same form. load sets the table, its running count and the path together; set_chat_alias checks
 * the limits against that count and saves while still holding the mutex, which keeps file writes
 * in the order of the changes.
 */
#include "chat/chat_aliases.h"

#include "core/app_log.h"
#include "core/json_file.h"
#include "core/text_codec.h"

namespace tarnwell::chat {

using core::trim_text;
using nlohmann::ordered_json;

ordered_json clean_alias_table(const ordered_json& loaded) {
  ordered_json table = ordered_json::object();
  if (!loaded.is_object()) return table;
  for (auto& [owner_key, partners] : loaded.items()) {
    std::string owner(trim_text(owner_key));
    if (owner.empty() || !partners.is_object()) continue;
    ordered_json kept = ordered_json::object();
    for (auto& [partner_key, alias] : partners.items()) {
      std::string partner(trim_text(partner_key));
      if (partner.empty() || !alias.is_string()) continue;
      std::string text(trim_text(alias.get_ref<const std::string&>()));
      if (text.empty()) continue;
      kept[partner] = core::utf8_prefix(text, MAX_ALIAS_CHARS);
    }
    if (kept.empty()) continue;
    // Two raw keys can trim to the same owner; their partners are merged here, and the later entry
    // wins for a partner found in both.
    auto& into = table[owner];
    if (!into.is_object()) into = ordered_json::object();
    into.update(kept);
  }
  return table;
}

void ChatAliases::load(const std::filesystem::path& file) {
  ordered_json table = ordered_json::object();
  try {
    if (auto loaded = core::load_json_file(file)) table = clean_alias_table(*loaded);
  } catch (const std::exception& e) {
    core::print_line(std::string("Error loading chat aliases: ") + e.what());
  }
  std::size_t count = 0;
  // Counted after cleaning and merging, so the count matches what the table really holds.
  for (const auto& partners : table) count += partners.size();
  std::lock_guard guard(lock_);
  table_ = std::move(table);
  count_ = count;
  file_ = file;
}

// The caller must hold lock_. Until load has set a path nothing is written; a failed write is only
// logged, and the change stays in memory.
void ChatAliases::save_locked() const {
  if (file_.empty()) return;
  std::string failure = core::save_json_file(file_, table_, core::JsonText::utf8);
  if (!failure.empty()) core::print_line("Error saving chat aliases: " + failure);
}

std::string ChatAliases::get_chat_alias(std::string_view owner_in, std::string_view partner_in) const {
  std::string owner(trim_text(owner_in)), partner(trim_text(partner_in));
  if (owner.empty() || partner.empty()) return {};
  std::lock_guard guard(lock_);
  auto map = table_.find(owner);
  if (map == table_.end() || !map->is_object()) return {};
  auto alias = map->find(partner);
  if (alias == map->end() || !alias->is_string()) return {};
  return std::string(trim_text(alias->get_ref<const std::string&>()));
}

Outcome<std::string> ChatAliases::set_chat_alias(std::string_view owner_in, std::string_view partner_in,
                                                 std::string_view alias_in) {
  std::string owner(trim_text(owner_in)), partner(trim_text(partner_in)), alias(trim_text(alias_in));
  if (owner.empty() || partner.empty()) return Outcome<std::string>::failure("Owner and partner are required");
  if (owner == partner) return Outcome<std::string>::failure("Cannot set alias for yourself");
  if (core::utf8_length(alias) > MAX_ALIAS_CHARS)
    return Outcome<std::string>::failure("Alias is too long (max 80 chars)");
  std::lock_guard guard(lock_);
  auto found = table_.find(owner);
  // Only a partner without an alias counts as new, so renaming and removing still work at either
  // limit: with 256 stored, changing one passes and adding another is refused.
  bool is_new = !alias.empty() && (found == table_.end() || !found->contains(partner));
  if (is_new && found != table_.end() && found->size() >= MAX_ALIASES_PER_OWNER)
    return Outcome<std::string>::failure("Too many aliases (max " + std::to_string(MAX_ALIASES_PER_OWNER) + ")");
  if (is_new && count_ >= MAX_ALIASES) return Outcome<std::string>::failure("Too many aliases on this server");
  auto& map = table_[owner];
  if (!map.is_object()) map = ordered_json::object();
  if (alias.empty()) {
    // erase returns 0 or 1, so removing an alias that does not exist leaves the count right.
    count_ -= map.erase(partner);
  } else {
    count_ += is_new;
    map[partner] = alias;
  }
  // The lookup by operator[] may have created an empty map for this owner, and a removal may have
  // emptied one; neither should reach the file.
  if (map.empty()) table_.erase(owner);
  save_locked();
  return Outcome<std::string>::success(alias);
}

ordered_json ChatAliases::aliases_of(std::string_view owner_in) const {
  std::string owner(trim_text(owner_in));
  std::lock_guard guard(lock_);
  auto map = table_.find(owner);
  if (owner.empty() || map == table_.end() || !map->is_object()) return ordered_json::object();
  return *map;
}

}  // namespace tarnwell::chat

// chat_messages.json and chat_aliases.json as they may be found on disk: any
// bytes load without a crash, what is kept obeys the store's rules, and a
// saved file loads back to the same records.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "chat/chat_aliases.h"
#include "chat/chat_media_rules.h"
#include "chat/chat_message_file.h"
#include "core/text_codec.h"

namespace {

using nlohmann::ordered_json;
using namespace tarnwell::chat;

// Loads the parsed file, checks each message kept, then writes the messages out and loads them
// again. The clock is fixed so that both loads see the same time and a difference can come only
// from the writing or reading.
void check_messages(const ordered_json& loaded) {
  auto clock = [] { return 1700000000.0; };
  auto messages = messages_from_file(loaded, clock);
  for (const auto& m : messages) {
    if (m.from_fingerprint.empty() || m.to_fingerprint.empty()) __builtin_trap();
    if (m.text.empty() && !m.media) __builtin_trap();
    if (tarnwell::core::utf8_length(m.text) > MAX_MESSAGE_CHARS) __builtin_trap();
    if (m.media && !is_chat_media_url(m.media->url)) __builtin_trap();
    if (m.id.empty() || !m.forwarded || !m.forward_source_id) __builtin_trap();
  }
  std::string text = file_text(messages, [](const ChatMessage& m) { return file_element_text(m); });
  // This parse throws on bad text and nothing catches it, so a writer that produces invalid JSON
  // also stops the run.
  auto again = messages_from_file(ordered_json::parse(text), clock);
  // Sizes are compared first, which keeps the index valid in both lists below.
  if (again.size() != messages.size()) __builtin_trap();
  for (std::size_t i = 0; i < messages.size(); ++i)
    if (to_json(again[i]) != to_json(messages[i])) __builtin_trap();
}

// The cleaned table maps an owner to an object of partner and alias pairs. An owner left without
// partners must be gone altogether, not kept with an empty object.
void check_aliases(const ordered_json& loaded) {
  ordered_json table = clean_alias_table(loaded);
  for (auto& [owner, partners] : table.items()) {
    if (owner.empty() || !partners.is_object() || partners.empty()) __builtin_trap();
    for (auto& [partner, alias] : partners.items())
      if (partner.empty() || !alias.is_string() || alias.get<std::string>().empty() ||
          tarnwell::core::utf8_length(alias.get<std::string>()) > MAX_ALIAS_CHARS)
        __builtin_trap();
  }
  // Cleaning a clean table must change nothing. ordered_json compares members in their stored
  // order, so a mere reordering fails too.
  if (clean_alias_table(table) != table) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  ordered_json loaded;
  // Only the parse is guarded; an exception thrown by the checks below escapes and counts as a
  // crash.
  try {
    loaded = ordered_json::parse(text);
  } catch (const ordered_json::exception&) {
    return 0;  // unreadable files count as absent
  }
  // The low bit of the first byte picks which of the two files the remaining bytes stand for.
  if (data[0] & 1)
    check_aliases(loaded);
  else
    check_messages(loaded);
  return 0;
}

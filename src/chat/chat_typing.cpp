/*
 * Keeps typing signals in a flat table that is searched linearly by a key made of sender and
 * target. A signal refreshes its key or adds one, a stop removes it, and a query collects one
 * target's senders while it sweeps stale entries out in the same pass. Both methods read the clock
 * before they take the lock.
 */
#include "chat/chat_typing.h"

#include <algorithm>

#include "chat/chat_message.h"
#include "core/text_codec.h"

namespace tarnwell::chat {

void ChatTyping::update_chat_typing(std::string_view sender_in, std::string_view target_in, bool is_typing) {
  std::string_view sender = core::trim_text(sender_in), target = core::trim_text(target_in);
  if (sender.empty() || target.empty()) return;
  if (sender.size() > MAX_FINGERPRINT_BYTES || target.size() > MAX_FINGERPRINT_BYTES) return;
  std::string key = std::string(sender) + "->" + std::string(target);
  double now = clock_();
  std::lock_guard guard(lock_);
  auto it = std::find_if(table_.begin(), table_.end(), [&](const auto& entry) { return entry.first == key; });
  if (!is_typing) {
    if (it != table_.end()) table_.erase(it);
    return;
  }
  if (it != table_.end()) {
    // Only the time changes, so a refreshed key keeps its place in the table order.
    it->second = now;
    return;
  }
  // A new key: what went stale goes first, then the oldest signal if the table is still full.
  std::erase_if(table_, [&](const auto& entry) { return now - entry.second > TYPING_WINDOW_SEC; });
  if (table_.size() >= MAX_TYPING_ENTRIES)
    table_.erase(std::min_element(table_.begin(), table_.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; }));
  table_.emplace_back(std::move(key), now);
}

std::vector<std::string> ChatTyping::get_typing_senders_for(std::string_view target_in, double window) {
  std::string_view target = core::trim_text(target_in);
  std::vector<std::string> senders;
  if (target.empty()) return senders;
  double now = clock_();
  std::lock_guard guard(lock_);
  // With a window of 6, a signal from 100 still counts at 106 and is dropped at 106.5. The sweep
  // covers entries for other targets too, so a shorter window removes theirs as well.
  std::erase_if(table_, [&](const std::pair<std::string, double>& entry) {
    auto arrow = entry.first.find("->");
    if (arrow == std::string::npos || now - entry.second > window) return true;
    if (std::string_view(entry.first).substr(arrow + 2) == target) senders.push_back(entry.first.substr(0, arrow));
    return false;
  });
  return senders;
}

}  // namespace tarnwell::chat

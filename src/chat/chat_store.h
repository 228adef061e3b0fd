#pragma once
// The chat: the message list with its file chat_messages.json, the aliases,
// the typing table and the media folder. Participants are client fingerprints,
// only ever compared as trimmed text.
//
// Locks: the message lock guards the list and every write of its file; the
// alias lock (ChatAliases) and the typing lock (ChatTyping) guard theirs. The
// message lock may be held while the alias lock is taken, never the other way
// round; the typing lock is never held with another. Every record handed out
// is a copy taken under the message lock.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/chat_aliases.h"
#include "chat/chat_message.h"
#include "chat/chat_typing.h"
#include "core/clock.h"

namespace tarnwell::chat {

inline constexpr std::size_t DEFAULT_CONVERSATION_LIMIT = 200;

class ChatStore {
 public:
  // Loads the messages, then the aliases, then ensures the media folder.
  ChatStore(std::filesystem::path messages_file, std::filesystem::path aliases_file, std::filesystem::path media_dir,
            core::Clock clock = core::now_seconds);

  // ---- messages ---------------------------------------------------------
  // `media` is the value the browser sent (anything but a media object counts
  // as none). Throws std::invalid_argument when the media size is unreadable.
  Outcome<ChatMessage> add_chat_message(std::string_view sender, std::string_view recipient, std::string_view text,
                                        const nlohmann::json& media = nullptr, bool forwarded = false,
                                        std::optional<std::string_view> source_id = std::nullopt);
  // Both directions, oldest first; a positive limit keeps the newest records.
  std::vector<ChatMessage> get_chat_conversation(std::string_view a, std::string_view b,
                                                 std::size_t limit = DEFAULT_CONVERSATION_LIMIT) const;
  bool mark_conversation_delivered(std::string_view viewer, std::string_view partner);
  bool mark_conversation_read(std::string_view viewer, std::string_view partner);
  Outcome<std::string> delete_chat_message(std::string_view message_id, std::string_view requester);
  Outcome<ChatMessage> edit_chat_message(std::string_view message_id, std::string_view requester,
                                         std::string_view new_text);
  Outcome<ChatMessage> forward_chat_message(std::string_view message_id, std::string_view requester,
                                            std::string_view recipient);
  // The value is the number removed.
  Outcome<std::size_t> delete_my_chat_messages(std::string_view requester, std::string_view partner = {});
  // Empties the list and the media folder's files; returns the number of messages removed.
  std::size_t delete_all_chat_messages();

  // Runs fn(const std::vector<ChatMessage>&) while holding the message lock.
  template <class Fn>
  auto with_messages(Fn&& fn) const {
    std::lock_guard guard(lock_);
    return fn(messages_);
  }

  ChatAliases& aliases() { return aliases_; }
  const ChatAliases& aliases() const { return aliases_; }
  ChatTyping& typing() { return typing_; }
  const std::filesystem::path& media_dir() const { return media_dir_; }
  const std::filesystem::path& messages_file() const { return messages_file_; }

 private:
  Outcome<ChatMessage> add_record(std::string sender, std::string recipient, std::string text,
                                  std::optional<ChatMedia> media, bool forwarded,
                                  std::optional<std::string> source_id);
  bool mark_incoming(std::string_view viewer, std::string_view partner, bool read);
  void load_messages();
  void save_locked();
  void changed_locked(std::size_t index) { file_texts_[index].clear(); }

  std::filesystem::path messages_file_;
  std::filesystem::path media_dir_;
  core::Clock clock_;
  mutable std::mutex lock_;  // the message lock
  std::vector<ChatMessage> messages_;    // creation order
  std::vector<std::string> file_texts_;  // each record's text in the file; empty when it changed
  std::string save_buffer_;              // the file text of the latest save, kept for its capacity
  ChatAliases aliases_;
  ChatTyping typing_;
};

}  // namespace tarnwell::chat

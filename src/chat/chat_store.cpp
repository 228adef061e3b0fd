#include "chat/chat_store.h"

#include <algorithm>

#include "chat/chat_media_file.h"
#include "chat/chat_media_rules.h"
#include "chat/chat_message_file.h"
#include "core/app_log.h"
#include "core/atomic_file.h"
#include "core/json_file.h"
#include "core/random_id.h"
#include "core/text.h"
#include "core/text_codec.h"

namespace tarnwell::chat {

namespace fs = std::filesystem;
using core::trim_text;

namespace {
std::string trimmed(std::string_view text) { return std::string(trim_text(text)); }

std::string too_long(std::string_view what, std::size_t max) {
  return std::string(what) + " is too long (max " + std::to_string(max) + " bytes)";
}

// The refusal of a media record with a field longer than a browser ever sends
// back, or empty text.
std::string oversized_media(const ChatMedia& media) {
  // The limits are in bytes, and the first field over its limit decides the message.
  if (media.url.size() > MAX_MEDIA_URL_BYTES) return too_long("Media URL", MAX_MEDIA_URL_BYTES);
  if (media.media_type.size() > MAX_MEDIA_TYPE_BYTES) return too_long("Media type", MAX_MEDIA_TYPE_BYTES);
  if (media.mime_type.size() > MAX_MIME_TYPE_BYTES) return too_long("MIME type", MAX_MIME_TYPE_BYTES);
  return {};
}
}  // namespace

// clock_ is set in the initialiser list because load_messages, called from the body, passes it on
// to messages_from_file.
ChatStore::ChatStore(fs::path messages_file, fs::path aliases_file, fs::path media_dir, core::Clock clock)
    : messages_file_(std::move(messages_file)), media_dir_(std::move(media_dir)), clock_(clock), typing_(clock) {
  load_messages();
  aliases_.load(aliases_file);
  ensure_chat_media_dir(media_dir_);
}

// Reading and rebuilding happen before the lock is taken. A file that gives no value or cannot be
// read leaves an empty list, and construction goes on.
void ChatStore::load_messages() {
  std::vector<ChatMessage> loaded;
  try {
    if (auto value = core::load_json_file(messages_file_)) loaded = messages_from_file(*value, clock_);
  } catch (const std::exception& e) {
    core::print_line(std::string("Error loading chat messages: ") + e.what());
    loaded.clear();
  }
  std::lock_guard guard(lock_);
  messages_ = std::move(loaded);
  // One empty text per record: the sizes must match because save_locked uses the same index for
  // both lists, and the first save then serialises every record.
  file_texts_.assign(messages_.size(), std::string());
}

void ChatStore::save_locked() {
  for (std::size_t i = 0; i < messages_.size(); ++i)
    if (file_texts_[i].empty()) file_texts_[i] = file_element_text(messages_[i]);
  std::string failure;
  try {
    file_text(file_texts_, [](const std::string& s) -> const std::string& { return s; }, save_buffer_);
    failure = core::write_file_atomically(messages_file_, save_buffer_, core::PRIVATE_FILE_MODE);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) core::print_line("Error saving chat messages: " + failure);
}

// ---- adding ------------------------------------------------------------------

Outcome<ChatMessage> ChatStore::add_chat_message(std::string_view sender, std::string_view recipient,
                                                 std::string_view text, const nlohmann::json& media, bool forwarded,
                                                 std::optional<std::string_view> source_id) {
  std::string from = trimmed(sender), to = trimmed(recipient);
  // add_record makes these checks again for all its callers; here they answer a missing or
  // identical participant before the media value is looked at, which may throw.
  if (from.empty() || to.empty()) return Outcome<ChatMessage>::failure("Sender and receiver are required");
  if (from == to) return Outcome<ChatMessage>::failure("Cannot send message to yourself");
  std::optional<ChatMedia> record = rebuild_media(media, true);
  std::optional<std::string> source;
  if (source_id) source = trimmed(*source_id);
  return add_record(std::move(from), std::move(to), trimmed(text), std::move(record), forwarded, std::move(source));
}

// The common end of sending and forwarding. It compares and stores the texts as given, so both
// callers trim them first. It takes lock_ itself and must not be called with the lock held.
Outcome<ChatMessage> ChatStore::add_record(std::string from, std::string to, std::string text,
                                           std::optional<ChatMedia> media, bool forwarded,
                                           std::optional<std::string> source_id) {
  if (from.empty() || to.empty()) return Outcome<ChatMessage>::failure("Sender and receiver are required");
  if (from == to) return Outcome<ChatMessage>::failure("Cannot send message to yourself");
  if (from.size() > MAX_FINGERPRINT_BYTES || to.size() > MAX_FINGERPRINT_BYTES)
    return Outcome<ChatMessage>::failure(too_long("Fingerprint", MAX_FINGERPRINT_BYTES));
  if (media) {
    if (std::string refusal = oversized_media(*media); !refusal.empty())
      return Outcome<ChatMessage>::failure(std::move(refusal));
  }
  if (text.empty() && !media) return Outcome<ChatMessage>::failure("Message cannot be empty");
  // Counts characters and not bytes, so a text in a multi-byte script gets the same allowance as
  // plain ASCII.
  if (core::utf8_length(text) > MAX_MESSAGE_CHARS)
    return Outcome<ChatMessage>::failure("Message is too long (max 2000 chars)");
  // One clock reading serves both sent_at and timestamp, so the readable time and the sort key
  // agree.
  double now = clock_();
  ChatMessage m;
  m.id = core::uuid4_hex();
  m.from_fingerprint = std::move(from);
  m.to_fingerprint = std::move(to);
  m.text = std::move(text);
  m.media = std::move(media);
  m.sent_at = local_time_text(now);
  m.timestamp = now;
  if (forwarded) {
    m.forwarded = true;
    // A source id given without the forwarded flag is dropped.
    if (source_id) m.forward_source_id = std::move(source_id);
  }
  std::lock_guard guard(lock_);
  // Stored as a copy, because `m` is still needed for the result. The empty text added next to it
  // makes save_locked serialise the new record.
  messages_.push_back(m);
  file_texts_.emplace_back();
  // The oldest records leave from the front of both lists. Usually that is one; a list that
  // already stood 5 over the limit would lose 6 here.
  if (messages_.size() > MAX_MESSAGES) {
    std::size_t drop = messages_.size() - MAX_MESSAGES;
    messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(drop));
    file_texts_.erase(file_texts_.begin(), file_texts_.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  save_locked();
  return Outcome<ChatMessage>::success(std::move(m));
}

// ---- reading and receipts ------------------------------------------------------

std::vector<ChatMessage> ChatStore::get_chat_conversation(std::string_view a_in, std::string_view b_in,
                                                          std::size_t limit) const {
  std::string a = trimmed(a_in), b = trimmed(b_in);
  std::vector<ChatMessage> out;
  if (a.empty() || b.empty()) return out;
  {
    // The lock covers only the copying; sorting and cutting work on the copies.
    std::lock_guard guard(lock_);
    for (const auto& m : messages_)
      if ((m.from_fingerprint == a && m.to_fingerprint == b) || (m.from_fingerprint == b && m.to_fingerprint == a))
        out.push_back(m);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ChatMessage& x, const ChatMessage& y) { return x.timestamp < y.timestamp; });
  // With 350 records and a limit of 300, the first 50 are erased. A limit of 0 keeps them all.
  if (limit > 0 && out.size() > limit) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(limit));
  return out;
}

// Stamps only messages from partner to viewer; the viewer's own messages are left alone. Returns
// whether a stamp was set.
bool ChatStore::mark_incoming(std::string_view viewer_in, std::string_view partner_in, bool read) {
  std::string viewer = trimmed(viewer_in), partner = trimmed(partner_in);
  if (viewer.empty() || partner.empty() || viewer == partner) return false;
  double now = clock_();
  bool changed = false;
  std::lock_guard guard(lock_);
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    ChatMessage& m = messages_[i];
    if (m.from_fingerprint != partner || m.to_fingerprint != viewer) continue;
    bool touched = false;
    // A stored 0 counts as not yet set, while an existing time is kept, so a receipt shows the
    // first reading and not the latest.
    if (read && (!m.read_at || *m.read_at == 0)) {
      m.read_at = now;
      touched = true;
    }
    // Runs for both kinds of receipt: reading a message that was never marked delivered sets both
    // stamps to the same time.
    if (!m.delivered_at || *m.delivered_at == 0) {
      m.delivered_at = now;
      touched = true;
    }
    if (touched) {
      // Clears the cached text; otherwise the save would write the record as it was before the
      // stamp.
      changed_locked(i);
      changed = true;
    }
  }
  // One save covers all the stamped messages, and a call that changes nothing does not touch the
  // file.
  if (changed) save_locked();
  return changed;
}

bool ChatStore::mark_conversation_delivered(std::string_view viewer, std::string_view partner) {
  return mark_incoming(viewer, partner, false);
}

bool ChatStore::mark_conversation_read(std::string_view viewer, std::string_view partner) {
  return mark_incoming(viewer, partner, true);
}

// ---- changing one message ---------------------------------------------------------

Outcome<std::string> ChatStore::delete_chat_message(std::string_view message_id, std::string_view requester_in) {
  std::string id = trimmed(message_id), requester = trimmed(requester_in);
  if (id.empty()) return Outcome<std::string>::failure("Message ID is required");
  if (requester.empty()) return Outcome<std::string>::failure("Requester is required");
  std::lock_guard guard(lock_);
  // The stored id is trimmed for the comparison too, since `id` was trimmed above.
  auto it = std::find_if(messages_.begin(), messages_.end(),
                         [&](const ChatMessage& m) { return trim_text(m.id) == id; });
  if (it == messages_.end()) return Outcome<std::string>::failure("Message not found");
  if (it->from_fingerprint != requester) return Outcome<std::string>::failure("You can only delete your own messages");
  // The position is worked out before the erase, which invalidates the iterator, and is then used
  // to remove the matching text.
  auto index = it - messages_.begin();
  messages_.erase(it);
  file_texts_.erase(file_texts_.begin() + index);
  save_locked();
  return Outcome<std::string>::success("Deleted");
}

// Replaces the text of one of the requester's own messages. The length can be checked before
// locking; whether empty text is allowed depends on the stored message, so that check waits for
// the lock.
Outcome<ChatMessage> ChatStore::edit_chat_message(std::string_view message_id, std::string_view requester_in,
                                                  std::string_view new_text) {
  std::string id = trimmed(message_id), requester = trimmed(requester_in), text = trimmed(new_text);
  if (id.empty()) return Outcome<ChatMessage>::failure("Message ID is required");
  if (requester.empty()) return Outcome<ChatMessage>::failure("Requester is required");
  if (core::utf8_length(text) > MAX_MESSAGE_CHARS)
    return Outcome<ChatMessage>::failure("Message is too long (max 2000 chars)");
  double now = clock_();
  std::lock_guard guard(lock_);
  auto it = std::find_if(messages_.begin(), messages_.end(),
                         [&](const ChatMessage& m) { return trim_text(m.id) == id; });
  if (it == messages_.end()) return Outcome<ChatMessage>::failure("Message not found");
  if (it->from_fingerprint != requester) return Outcome<ChatMessage>::failure("You can only edit your own messages");
  // A message with a media URL may lose its text altogether, because the media still gives it
  // content.
  if (text.empty() && !it->has_media_url())
    return Outcome<ChatMessage>::failure("Message text cannot be empty for non-media message");
  it->text = std::move(text);
  it->edited = true;
  it->edited_at = local_time_text(now);
  // `timestamp` stays as it was, so the message keeps its place in the conversation; the incoming
  // poll notices the edit through this field.
  it->edited_timestamp = now;
  changed_locked(static_cast<std::size_t>(it - messages_.begin()));
  save_locked();
  return Outcome<ChatMessage>::success(*it);
}

// Copies the content of the message under the lock and lets go of it before add_record, which
// locks the same non-recursive mutex. The new message is therefore built from a copy, even if the
// original is deleted in between.
Outcome<ChatMessage> ChatStore::forward_chat_message(std::string_view message_id, std::string_view requester_in,
                                                     std::string_view recipient_in) {
  std::string id = trimmed(message_id), requester = trimmed(requester_in), recipient = trimmed(recipient_in);
  if (id.empty()) return Outcome<ChatMessage>::failure("Message ID is required");
  if (requester.empty()) return Outcome<ChatMessage>::failure("Requester is required");
  if (recipient.empty()) return Outcome<ChatMessage>::failure("Recipient is required");
  if (requester == recipient) return Outcome<ChatMessage>::failure("Cannot forward to yourself");
  std::string text, source_id;
  std::optional<ChatMedia> media;
  {
    std::lock_guard guard(lock_);
    auto it = std::find_if(messages_.begin(), messages_.end(),
                           [&](const ChatMessage& m) { return trim_text(m.id) == id; });
    if (it == messages_.end()) return Outcome<ChatMessage>::failure("Message not found");
    // Either participant may forward a message, unlike editing and deleting, which are left to the
    // sender.
    if (it->from_fingerprint != requester && it->to_fingerprint != requester)
      return Outcome<ChatMessage>::failure("You can only forward messages from your chats");
    text = trimmed(it->text);
    // Media with any other URL is not carried over: the text is forwarded alone, or the forward is
    // refused below if there is no text.
    if (it->media && is_chat_media_url(trim_text(it->media->url))) {
      media = *it->media;
      media->url = trimmed(media->url);
      // An overlong name is shortened here and does not stop the forward.
      media->name = core::utf8_prefix(trim_text(media->name), MAX_MEDIA_NAME_CHARS);
      media->media_type = trimmed(media->media_type);
      if (media->media_type.empty()) media->media_type = "file";
      media->mime_type = trimmed(media->mime_type);
    }
    source_id = it->id;
  }
  if (text.empty() && !media) return Outcome<ChatMessage>::failure("Message cannot be forwarded");
  // The id is that of the message being forwarded. If B is a forward of A, forwarding B records
  // B's id and not A's.
  return add_record(std::move(requester), std::move(recipient), std::move(text), std::move(media), true,
                    trimmed(source_id));
}

// ---- deleting many -------------------------------------------------------------

Outcome<std::size_t> ChatStore::delete_my_chat_messages(std::string_view requester_in, std::string_view partner_in) {
  std::string requester = trimmed(requester_in), partner = trimmed(partner_in);
  if (requester.empty()) return Outcome<std::size_t>::failure("Requester is required");
  std::lock_guard guard(lock_);
  // Closes the gaps in place in one pass. With five messages of which 1 and 3 go, 0 stays, 2 moves
  // to 1 and 4 moves to 2, leaving `kept` at 3. Both lists move together so that each text stays
  // with its record.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    const ChatMessage& m = messages_[i];
    // An empty partner matches every recipient, so all messages sent by the requester go. Messages
    // they received stay in either case.
    bool remove = m.from_fingerprint == requester && (partner.empty() || m.to_fingerprint == partner);
    if (remove) continue;
    // Until the first removal `kept` equals `i`, and the test avoids moving an element onto
    // itself.
    if (kept != i) {
      messages_[kept] = std::move(messages_[i]);
      file_texts_[kept] = std::move(file_texts_[i]);
    }
    ++kept;
  }
  std::size_t removed = messages_.size() - kept;
  // Returning before the resize is fine: with nothing removed, no element was moved, so there is
  // nothing to save.
  if (removed == 0) return Outcome<std::size_t>::failure("No messages found to delete");
  messages_.resize(kept);
  file_texts_.resize(kept);
  save_locked();
  return Outcome<std::size_t>::success(removed);
}

// Clears and saves the list under the lock, then empties the folder after releasing it, so slow
// disk work does not hold up other chat calls. The count is returned even when the cleaning fails.
std::size_t ChatStore::delete_all_chat_messages() {
  std::size_t count = 0;
  {
    std::lock_guard guard(lock_);
    count = messages_.size();
    messages_.clear();
    file_texts_.clear();
    save_locked();
  }
  ensure_chat_media_dir(media_dir_);
  std::error_code ec;
  // The error_code forms report failures through `ec` and do not throw; the default-constructed
  // `end` marks the end of the listing.
  fs::directory_iterator it(media_dir_, ec), end;
  if (ec) {
    core::print_line("Error cleaning chat media directory: " + ec.message());
    return count;
  }
  // A failing increment turns the iterator into the end iterator, so the loop stops, and the check
  // after it logs the reason.
  for (; it != end; it.increment(ec)) {
    std::error_code kind;
    // The calls for single entries have their own error codes, so `ec` speaks only for the walk
    // through the folder. One entry that fails does not stop the rest.
    if (!it->is_regular_file(kind)) continue;  // sub-folders stay
    std::error_code removed;
    // remove also returns false, without an error, when the file is already gone; that case is not
    // logged.
    if (!fs::remove(it->path(), removed) && removed)
      core::print_line("Error deleting chat media file '" + core::escape_control(it->path().filename().string()) +
                       "': " + removed.message());
  }
  if (ec) core::print_line("Error cleaning chat media directory: " + ec.message());
  return count;
}

}  // namespace tarnwell::chat

// The chat's GET endpoints: the partner list, one conversation and the
// incoming poll.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <unordered_map>

#include "access/session_tracker.h"
#include "chat/chat_endpoints.h"
#include "chat/chat_request.h"
#include "chat/chat_store.h"
#include "core/text.h"
#include "core/text_codec.h"
#include "http/file_server_handler.h"
#include "http/http_status.h"
#include "store/listing_json.h"

namespace tarnwell::chat {

using nlohmann::ordered_json;

namespace {

// Handed to get_chat_conversation, which keeps the newest records: of 320 messages the 20 oldest
// are left out.
constexpr std::size_t CONVERSATION_LIMIT = 300;
// Counts only the message copies in one poll reply; the set of edited conversations is gathered
// before this cut and is not shortened by it.
constexpr std::size_t INCOMING_LIMIT = 100;

// One row of the partner list. A partner known only from messages keeps an empty ip, online false
// and last_seen 0; one known only from a session keeps last_message_ts 0.
struct Partner {
  std::string fingerprint;
  std::string default_label;
  std::string ip;
  bool online = false;
  double last_seen = 0;
  double last_message_ts = 0;
};

// An entry that is missing, not a string, or blank after trimming gives empty text, which both
// callers read as "no alias" and replace with a label of their own.
std::string alias_in(const ordered_json& aliases, const std::string& partner) {
  auto it = aliases.find(partner);
  if (it == aliases.end() || !it->is_string()) return {};
  return std::string(core::trim_text(it->get_ref<const std::string&>()));
}

// A `since` value: decimal seconds; anything unreadable, infinite or NaN is 0.
double since_value(std::string_view text_in) {
  std::string text(core::trim(text_in));
  // The character check comes first because strtod alone would also take forms such as "0x10",
  // "inf" or "nan".
  if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) return 0;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // The whole text must be consumed: "12-3" passes the character check, but strtod stops at the
  // minus, so the result is 0 and not 12. "1e999" overflows to infinity and also becomes 0.
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return 0;
  return value;
}

ordered_json json_list(const std::vector<std::string>& items) {
  ordered_json out = ordered_json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

}  // namespace

// Joins two sources into one list: the tracked sessions come first, then the message list adds
// partners without a session and fills in the time of the latest message.
void handle_chat_users(http::FileServerHandler& handler, const ChatContext& chat) {
  answer_chat(handler, [&] {
    std::string me = caller_fingerprint(handler);
    ChatStore& store = chat.store;
    auto& tracker = chat.sessions;

    std::vector<Partner> partners;
    // Maps a fingerprint to its position in `partners`. A position stays valid while the vector
    // grows, where a pointer or reference could dangle after a reallocation.
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& session : tracker.sessions()) {
      // The first session of a fingerprint supplies its label, address and last_seen; later
      // sessions with the same fingerprint are passed over.
      if (session.fingerprint.empty() || session.fingerprint == me || index.contains(session.fingerprint)) continue;
      index.emplace(session.fingerprint, partners.size());
      partners.push_back({session.fingerprint, session.device + " - " + session.browser, session.ip,
                          tracker.is_online(session.last_seen), session.last_seen, 0});
    }
    // The callback returns the aliases by value, so sorting and building the reply happen after
    // the message lock is released.
    ordered_json aliases = store.with_messages([&](const std::vector<ChatMessage>& messages) {
      ordered_json mine = store.aliases().aliases_of(me);  // alias lock inside the message lock
      for (const auto& m : messages) {
        const std::string* partner = nullptr;
        if (m.from_fingerprint == me && !m.to_fingerprint.empty())
          partner = &m.to_fingerprint;
        else if (m.to_fingerprint == me)
          partner = &m.from_fingerprint;
        if (!partner || partner->empty() || *partner == me) continue;
        // The size is taken before the push_back below, so it is exactly the position the new
        // partner will get. If the fingerprint is already known, emplace changes nothing and `it`
        // leads to the existing row.
        auto [it, added] = index.emplace(*partner, partners.size());
        if (added) {
          partners.push_back({*partner, "User " + core::utf8_prefix(*partner, 8), "", false, 0, m.timestamp});
        } else {
          auto& entry = partners[it->second];
          // Taking the maximum gives the latest time whatever order the messages are visited in.
          entry.last_message_ts = std::max(entry.last_message_ts, m.timestamp);
        }
      }
      return mine;
    });
    // Online partners come first, then the latest message decides, then last_seen. An online
    // partner without messages therefore still stands above an offline one who wrote a minute ago.
    std::stable_sort(partners.begin(), partners.end(), [](const Partner& a, const Partner& b) {
      if (a.online != b.online) return a.online;
      if (a.last_message_ts != b.last_message_ts) return a.last_message_ts > b.last_message_ts;
      return a.last_seen > b.last_seen;
    });

    ordered_json users = ordered_json::array();
    for (const auto& p : partners) {
      std::string alias = alias_in(aliases, p.fingerprint);
      ordered_json entry;
      entry["fingerprint"] = p.fingerprint;
      entry["label"] = alias.empty() ? p.default_label : alias;
      entry["default_label"] = p.default_label;
      entry["ip"] = p.ip;
      entry["online"] = p.online;
      entry["last_seen"] = p.last_seen;
      entry["last_message_ts"] = p.last_message_ts;
      users.push_back(std::move(entry));
    }
    handler.send_json(200, {{"success", true}, {"current_user", me}, {"users", std::move(users)}});
  });
}

void handle_chat_messages(http::FileServerHandler& handler, const ChatContext& chat) {
  answer_chat(handler, [&] {
    std::string me = caller_fingerprint(handler);
    std::string with(core::trim_text(query_value(handler, "with")));
    if (with.empty()) {
      send_chat_error(handler, 400, "Missing 'with' fingerprint");
      return;
    }
    ChatStore& store = chat.store;
    // Marked before the conversation is read, so the reply and its ETag already carry the new
    // receipts. When nothing is left to mark, the store writes no file, which keeps repeated
    // requests cheap.
    store.mark_conversation_delivered(me, with);
    auto conversation = store.get_chat_conversation(me, with, CONVERSATION_LIMIT);
    auto typing = store.typing().get_typing_senders_for(me);
    ordered_json messages = ordered_json::array();
    for (const auto& m : conversation) messages.push_back(to_json(m));
    ordered_json reply = {{"success", true}, {"messages", std::move(messages)}, {"typing_from", json_list(typing)}};
    // The open chat page asks every few seconds: an unchanged reply (messages,
    // receipts and typing alike) gets 304 and no body. Delivery is marked
    // above either way.
    std::string text = reply.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    // The tag is made from the same text that is written below, so it has to be computed after the
    // reply is complete.
    const std::string etag = store::listing_etag(text);
    if (store::etag_matches(handler.header("If-None-Match"), etag)) {
      handler.send_head(304, http::reason_phrase(304), {{"ETag", etag}});
      return;
    }
    handler.send_head(200, http::reason_phrase(200), {{"Content-type", "application/json"}, {"ETag", etag}});
    handler.write_body(text);
  });
}

// Collects what is newer than `since` for the caller: copies of new messages, the senders of
// edited ones, and who is typing.
void handle_chat_incoming(http::FileServerHandler& handler, const ChatContext& chat) {
  answer_chat(handler, [&] {
    std::string me = caller_fingerprint(handler);
    double since = since_value(query_value(handler, "since"));
    ChatStore& store = chat.store;

    // Under the lock only positions are gathered; the newest 100 are copied.
    std::vector<ChatMessage> incoming;
    // A set names each sender once, however many of their messages were edited, and lists them in
    // a fixed order.
    std::set<std::string> edited;
    store.with_messages([&](const std::vector<ChatMessage>& messages) {
      std::vector<std::size_t> found;
      for (std::size_t i = 0; i < messages.size(); ++i) {
        const ChatMessage& m = messages[i];
        if (m.to_fingerprint != me) continue;
        // The comparison is strict: with `since` 50, a message stamped 50 is left out and one
        // stamped 50.5 is found.
        if (m.timestamp > since) found.push_back(i);
        // Independent of the test above: a message sent at 40 and edited at 60 is not copied for
        // `since` 50, but its sender is reported as an edited conversation.
        if (m.edited_timestamp && *m.edited_timestamp > since) edited.emplace(core::trim_text(m.from_fingerprint));
      }
      // Sorts positions and not records, so no message is copied before the cut. The positions
      // mean something only while the lock is held.
      std::stable_sort(found.begin(), found.end(),
                       [&](std::size_t a, std::size_t b) { return messages[a].timestamp < messages[b].timestamp; });
      // With 130 found, `first` is 30 and positions 30 to 129 are copied, still oldest first.
      std::size_t first = found.size() > INCOMING_LIMIT ? found.size() - INCOMING_LIMIT : 0;
      incoming.reserve(found.size() - first);
      for (std::size_t k = first; k < found.size(); ++k) incoming.push_back(messages[found[k]]);
    });

    // emplace keeps the first session's label for a fingerprint, the same choice handle_chat_users
    // makes.
    std::unordered_map<std::string, std::string> labels;
    for (const auto& session : chat.sessions.sessions())
      labels.emplace(session.fingerprint, session.device + " - " + session.browser);
    ordered_json aliases = store.aliases().aliases_of(me);

    // Starting from `since` means the value never goes backwards, and a poll that copies no
    // messages returns the caller's own number.
    double latest = since;
    ordered_json messages = ordered_json::array();
    for (const auto& m : incoming) {
      latest = std::max(latest, m.timestamp);
      if (m.edited_timestamp) latest = std::max(latest, *m.edited_timestamp);
      ordered_json record = to_json(m);
      std::string label = alias_in(aliases, m.from_fingerprint);
      // The caller's alias wins, then the label of a tracked session, then plain "User".
      if (label.empty()) {
        auto it = labels.find(m.from_fingerprint);
        label = it != labels.end() ? it->second : "User";
      }
      record["sender_label"] = label;
      messages.push_back(std::move(record));
    }
    ordered_json edited_list = ordered_json::array();
    for (const auto& fingerprint : edited) edited_list.push_back(fingerprint);
    // Asked for after with_messages has returned, because the typing lock must not be taken while
    // the message lock is held.
    auto typing = store.typing().get_typing_senders_for(me);
    ordered_json reply;
    reply["success"] = true;
    reply["messages"] = std::move(messages);
    reply["typing_from"] = json_list(typing);
    reply["edited_conversations"] = std::move(edited_list);
    reply["latest_event_ts"] = latest;
    handler.send_json(200, reply);
  });
}

}  // namespace tarnwell::chat

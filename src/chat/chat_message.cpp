/*
 * Turns messages and their media into JSON objects, and times into local text. ordered_json keeps
 * insertion order, so the order of the assignments is the order of the keys in the output.
 */
#include "chat/chat_message.h"

#include <time.h>

#include <cmath>
#include <ctime>

namespace tarnwell::chat {

using nlohmann::ordered_json;

ordered_json to_json(const ChatMedia& media) {
  ordered_json out;
  out["url"] = media.url;
  out["name"] = media.name;
  out["media_type"] = media.media_type;
  out["mime_type"] = media.mime_type;
  out["size"] = media.size;
  return out;
}

ordered_json to_json(const ChatMessage& m) {
  ordered_json out;
  out["id"] = m.id;
  out["from_fingerprint"] = m.from_fingerprint;
  out["to_fingerprint"] = m.to_fingerprint;
  out["text"] = m.text;
  // Written as null when there is no file, unlike the optional fields below, which are left out
  // when unset. messages_from_file reads that null as no media.
  out["media"] = m.media ? to_json(*m.media) : ordered_json(nullptr);
  out["sent_at"] = m.sent_at;
  out["timestamp"] = m.timestamp;
  if (m.forwarded) out["forwarded"] = *m.forwarded;
  if (m.forward_source_id) out["forward_source_id"] = *m.forward_source_id;
  if (m.delivered_at) out["delivered_at"] = *m.delivered_at;
  if (m.read_at) out["read_at"] = *m.read_at;
  if (m.edited) out["edited"] = *m.edited;
  if (m.edited_at) out["edited_at"] = *m.edited_at;
  if (m.edited_timestamp) out["edited_timestamp"] = *m.edited_timestamp;
  return out;
}

std::string local_time_text(double seconds) {
  // floor keeps fractions before 1970 in the right second: -0.5 becomes -1, where a plain cast
  // would give 0.
  time_t whole = static_cast<time_t>(std::floor(seconds));
  struct tm parts {};
  localtime_r(&whole, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

}  // namespace tarnwell::chat

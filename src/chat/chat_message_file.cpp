/*
 * Converts between the stored JSON array and chat messages. messages_from_file walks the array in
 * order, drops elements it cannot use and fills gaps in the rest, such as a missing id or sent_at.
 * file_element_text goes the other way for a single message, giving text indented to sit inside an
 * array.
 */
#include "chat/chat_message_file.h"

#include <cmath>
#include <cstdlib>

#include "chat/chat_media_rules.h"
#include "core/json_truth.h"
#include "core/random_id.h"
#include "core/text.h"
#include "core/text_codec.h"

namespace tarnwell::chat {

using nlohmann::ordered_json;

namespace {

// The pointer refers into object and is good only while that is unchanged. Null means the key is
// missing, which differs from a stored JSON null.
const ordered_json* field(const ordered_json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string trimmed_text(const ordered_json& object, const char* key) {
  const ordered_json* v = field(object, key);
  return v ? std::string(core::trim_text(json_as_text(*v))) : std::string();
}

// A stored time: a number, or text that reads as one; nullopt otherwise.
std::optional<double> stored_number(const ordered_json* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    std::string text(core::trim(v->get_ref<const std::string&>()));
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    // strtod also accepts hexadecimal, "inf" and "nan", which these tests refuse, and the end test
    // refuses trailing text. "1e3" gives 1000, while "12s" and "0x10" give nullopt.
    if (end == text.c_str() + text.size() && std::isfinite(d) &&
        text.find_first_of("xXnN") == std::string::npos)
      return d;
  }
  return std::nullopt;
}

// Media read from the file: a size that cannot be read counts as 0 rather
// than losing the message.
std::optional<ChatMedia> stored_media(const ordered_json* v) {
  if (!v || !v->is_object()) return std::nullopt;
  try {
    return rebuild_media(*v, false);
  } catch (const std::invalid_argument&) {
    ordered_json copy = *v;
    // rebuild_media reads the size last, so the URL had already passed when it threw; with size 0
    // the second try yields a record.
    copy["size"] = 0;
    return rebuild_media(copy, false);
  }
}

}  // namespace

std::vector<ChatMessage> messages_from_file(const ordered_json& loaded, const core::Clock& clock) {
  std::vector<ChatMessage> out;
  if (!loaded.is_array()) return out;
  out.reserve(loaded.size());
  for (const auto& item : loaded) {
    if (!item.is_object()) continue;
    ChatMessage m;
    m.from_fingerprint = trimmed_text(item, "from_fingerprint");
    m.to_fingerprint = trimmed_text(item, "to_fingerprint");
    std::string text = trimmed_text(item, "text");
    m.media = stored_media(field(item, "media"));
    // Text may be empty only when usable media came with it, so a message whose sole content was
    // refused media is dropped.
    if (m.from_fingerprint.empty() || m.to_fingerprint.empty() || (text.empty() && !m.media)) continue;

    const ordered_json* id = field(item, "id");
    m.id = id ? json_as_text(*id) : std::string();
    // The id is random, so reading the same data again gives such a message a different one.
    if (m.id.empty()) m.id = core::uuid4_hex();
    m.text = core::utf8_prefix(text, MAX_MESSAGE_CHARS);
    const ordered_json* sent_at = field(item, "sent_at");
    m.sent_at = sent_at ? json_as_text(*sent_at) : std::string();
    if (m.sent_at.empty()) m.sent_at = local_time_text(clock());
    m.timestamp = stored_number(field(item, "timestamp")).value_or(0);
    const ordered_json* forwarded = field(item, "forwarded");
    // This and the next field are set on each loaded message, to false and empty text when
    // missing, so to_json writes both keys even if the stored record had neither.
    m.forwarded = forwarded ? core::json_truth(*forwarded) : false;
    m.forward_source_id = trimmed_text(item, "forward_source_id");
    // Receipt and edit fields stay as stored when they have their type.
    if (auto* v = field(item, "delivered_at"); v && v->is_number()) m.delivered_at = v->get<double>();
    if (auto* v = field(item, "read_at"); v && v->is_number()) m.read_at = v->get<double>();
    if (auto* v = field(item, "edited"); v && !v->is_null()) m.edited = core::json_truth(*v);
    if (auto* v = field(item, "edited_at"); v && v->is_string()) m.edited_at = v->get<std::string>();
    if (auto* v = field(item, "edited_timestamp"); v && v->is_number()) m.edited_timestamp = v->get<double>();
    out.push_back(std::move(m));
  }
  return out;
}

std::string file_element_text(const ChatMessage& message) {
  std::string text = to_json(message).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out = "  ";
  out.reserve(text.size() + text.size() / 8);
  // dump escapes line breaks inside strings, so a newline met here is layout and the added indent
  // cannot alter message text. The first line has its two spaces from out, and no comma or final
  // newline is added.
  for (char c : text) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

}  // namespace tarnwell::chat

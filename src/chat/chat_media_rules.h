#pragma once
// The rules for chat media: what kind a file is, the name it is stored under,
// the only URL form a message may carry, and how a media value sent by a
// browser or read from the file is rebuilt into a media record.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "chat/chat_message.h"

namespace tarnwell::chat {

// "image", "video", "audio" or "file", by MIME type first, then extension.
std::string detect_chat_media_kind(std::string_view file_name, std::string_view mime_type);

// (base, extension): the extension runs from the last full stop; leading full
// stops belong to the base ("a.tar.gz" -> "a.tar" ".gz", ".profile" -> ".profile" "").
std::pair<std::string_view, std::string_view> split_extension(std::string_view name);

// The name a client's file is stored under: "{base}_{id10}{ext in lower case}",
// path separators replaced by "_", an empty base becoming "media".
std::string stored_media_name(std::string_view client_name, std::string_view id10);

// "/chat-media/" and the name percent-encoded as UTF-8.
std::string chat_media_url(std::string_view stored_name);

// True for "/chat-media/" followed by one or more of A-Z a-z 0-9 - _ . ~ %.
bool is_chat_media_url(std::string_view url);

// A JSON value taken as text: null and other false-like values are empty, text
// is itself, anything else its JSON form.
template <class Json>
std::string json_as_text(const Json& value);

// A media size as a whole number: false-like values are 0, numbers with a
// fraction are cut; throws std::invalid_argument for anything else ("12.5", "x").
template <class Json>
long long json_as_size(const Json& value);

// The media record of a media value, or nullopt when the value is not an object
// whose url passes is_chat_media_url. `cut_name` limits the name to 255
// characters. Throws std::invalid_argument for an unreadable size.
template <class Json>
std::optional<ChatMedia> rebuild_media(const Json& value, bool cut_name);

}  // namespace tarnwell::chat

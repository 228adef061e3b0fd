/*
 * Names, classifies and checks chat media, and rebuilds media records from JSON, without any
 * shared state. stored_media_name and detect_chat_media_kind both reduce a name with
 * last_component and then split off its extension. rebuild_media reads its text fields with
 * json_as_text, gives up early if is_chat_media_url refuses the URL, and takes the size from
 * json_as_size, whose exceptions reach the caller.
 */
#include "chat/chat_media_rules.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "core/json_truth.h"
#include "core/text.h"
#include "core/text_codec.h"
#include "http/url_codec.h"

namespace tarnwell::chat {

namespace {

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> list) {
  for (auto item : list)
    if (value == item) return true;
  return false;
}

std::string_view last_component(std::string_view name) {
  auto cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

}  // namespace

// Both results are views into name, so the text behind it must outlive them.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  // Compares the first character that is not a full stop with the last full stop. In "..a" these
  // are 2 and 1, so there is no extension; in "a.gz" they are 0 and 1, so ".gz" is split off.
  if (name.find_first_not_of('.') >= dot) return {name, {}};  // only full stops before it
  return {name.substr(0, dot), name.substr(dot)};
}

std::string detect_chat_media_kind(std::string_view file_name, std::string_view mime_type) {
  std::string mime = core::to_lower(core::trim_text(mime_type));
  std::string ext = core::to_lower(split_extension(last_component(file_name)).second);
  if (mime.starts_with("audio/")) return "audio";
  if (mime.starts_with("video/")) return "video";
  if (mime.starts_with("image/")) return "image";
  if (is_one_of(ext, {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".svg"})) return "image";
  // ".ogg" counts as video here, so such a file is audio only when its MIME type says so.
  if (is_one_of(ext, {".mp4", ".webm", ".mov", ".m4v", ".ogg"})) return "video";
  if (is_one_of(ext, {".mp3", ".wav", ".aac", ".m4a", ".oga", ".flac", ".opus"})) return "audio";
  return "file";
}

std::string stored_media_name(std::string_view client_name, std::string_view id10) {
  std::string name(last_component(client_name));
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  // Only the extension is lowered: "Photo.JPG" with id "0123456789" becomes
  // "Photo_0123456789.jpg", and ".profile" becomes ".profile_0123456789". The base is empty only
  // when the whole name is.
  auto [base, ext] = split_extension(name);
  std::string out = base.empty() ? std::string("media") : std::string(base);
  out += '_';
  out += id10;
  out += core::to_lower(ext);
  return out;
}

std::string chat_media_url(std::string_view stored_name) {
  return "/chat-media/" + http::percent_encode(stored_name);
}

bool is_chat_media_url(std::string_view url) {
  constexpr std::string_view PREFIX = "/chat-media/";
  if (!url.starts_with(PREFIX) || url.size() == PREFIX.size()) return false;
  // Characters are tested as they stand, without decoding, so a further slash, a query or a
  // fragment makes the URL fail.
  for (char c : url.substr(PREFIX.size())) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.' || c == '~' || c == '%';
    if (!ok) return false;
  }
  return true;
}

template <class Json>
std::string json_as_text(const Json& value) {
  if (value.is_string()) return value.template get<std::string>();
  if (!core::json_truth(value)) return {};
  // The replace handler puts a replacement character where a string holds invalid UTF-8; by
  // default dump would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <class Json>
long long json_as_size(const Json& value) {
  if (!core::json_truth(value)) return 0;
  // false has already returned 0 above, so a boolean here is true.
  if (value.is_boolean()) return 1;
  // Must come before the is_number_integer test, which also holds for unsigned values; there, a
  // number above INT64_MAX would be converted without a range check.
  if (value.is_number_unsigned()) {
    auto n = value.template get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(INT64_MAX)) throw std::invalid_argument("Media size is out of range");
    return static_cast<long long>(n);
  }
  if (value.is_number_integer()) return value.template get<long long>();
  if (value.is_number_float()) {
    double d = value.template get<double>();
    // Casting a double outside the range of long long is undefined, so the limit sits just under
    // 2^63, about 9.22e18. -3.7 passes and becomes -3; 1e19 throws.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) throw std::invalid_argument("Media size is out of range");
    return static_cast<long long>(std::trunc(d));
  }
  if (value.is_string()) {
    std::string_view text = core::trim(value.template get_ref<const std::string&>());
    std::string_view digits = text;
    // from_chars accepts a minus sign but not a plus, so one leading plus is dropped: "+42" gives
    // 42.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    long long n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The number must use up the whole text. For "12.5" from_chars stops after 12, so the text is
    // refused, while the JSON number 12.5 is cut to 12.
    if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) return n;
    throw std::invalid_argument("Media size is not a whole number: '" +
                                core::utf8_replace_invalid(value.template get<std::string>()) + "'");
  }
  throw std::invalid_argument("Media size is not a whole number: " + value.dump());
}

template <class Json>
std::optional<ChatMedia> rebuild_media(const Json& value, bool cut_name) {
  if (!value.is_object()) return std::nullopt;
  // Returns a copy; a missing key gives null, which then reads as empty text or size 0.
  auto field = [&](const char* key) -> Json {
    auto it = value.find(key);
    return it == value.end() ? Json() : *it;
  };
  ChatMedia media;
  media.url = std::string(core::trim_text(json_as_text(field("url"))));
  // Checked before the size is read, so a value with an unusable URL gives nullopt even if its
  // size would throw.
  if (!is_chat_media_url(media.url)) return std::nullopt;
  media.name = std::string(core::trim_text(json_as_text(field("name"))));
  if (cut_name) media.name = core::utf8_prefix(media.name, MAX_MEDIA_NAME_CHARS);
  media.media_type = std::string(core::trim_text(json_as_text(field("media_type"))));
  if (media.media_type.empty()) media.media_type = "file";
  media.mime_type = std::string(core::trim_text(json_as_text(field("mime_type"))));
  media.size = json_as_size(field("size"));
  return media;
}

// The template bodies are visible only in this file, so both JSON types are instantiated here; a
// call with another type would not link.
template std::string json_as_text(const nlohmann::json&);
template std::string json_as_text(const nlohmann::ordered_json&);
template long long json_as_size(const nlohmann::json&);
template long long json_as_size(const nlohmann::ordered_json&);
template std::optional<ChatMedia> rebuild_media(const nlohmann::json&, bool);
template std::optional<ChatMedia> rebuild_media(const nlohmann::ordered_json&, bool);

}  // namespace tarnwell::chat

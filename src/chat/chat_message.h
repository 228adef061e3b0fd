#pragma once
// One chat message and its attached file as the chat keeps them, and their
// JSON form (the records of chat_messages.json and of every reply).
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnwell::chat {

inline constexpr std::size_t MAX_MESSAGE_CHARS = 2000;
inline constexpr std::size_t MAX_MESSAGES = 5000;
inline constexpr std::size_t MAX_MEDIA_NAME_CHARS = 255;
// A client address (an IPv6 one at its longest, with a zone) and the bar and
// 16 hex digits after it.
inline constexpr std::size_t MAX_FINGERPRINT_BYTES = 128;
// The media fields a browser sends back: the URL of a stored name of at most
// 255 bytes with every byte percent-encoded, a kind, a MIME type with its
// parameters.
inline constexpr std::size_t MAX_MEDIA_URL_BYTES = 1024;
inline constexpr std::size_t MAX_MEDIA_TYPE_BYTES = 32;
inline constexpr std::size_t MAX_MIME_TYPE_BYTES = 255;

struct ChatMedia {
  std::string url;         // "/chat-media/" and the percent-encoded stored name
  std::string name;        // the stored file name
  std::string media_type;  // "image", "video", "audio", "file" or what the browser sent back
  std::string mime_type;
  long long size = 0;
};

struct ChatMessage {
  std::string id;  // 32 lower-case hex digits
  std::string from_fingerprint;
  std::string to_fingerprint;
  std::string text;
  std::optional<ChatMedia> media;
  std::string sent_at;  // local time "YYYY-MM-DD HH:MM:SS"
  double timestamp = 0;
  std::optional<bool> forwarded;                 // absent on a fresh ordinary message
  std::optional<std::string> forward_source_id;  // present on forwarded and reloaded messages
  std::optional<double> delivered_at;
  std::optional<double> read_at;
  std::optional<bool> edited;
  std::optional<std::string> edited_at;
  std::optional<double> edited_timestamp;

  bool has_media_url() const { return media && !media->url.empty(); }
};

// A result of a store operation: the value, or the message that refused it.
template <class T>
struct Outcome {
  bool ok = false;
  std::string error;
  T value{};

  static Outcome success(T v) { return {true, {}, std::move(v)}; }
  static Outcome failure(std::string message) { return {false, std::move(message), T{}}; }
};

nlohmann::ordered_json to_json(const ChatMedia& media);
nlohmann::ordered_json to_json(const ChatMessage& message);

// Seconds since the epoch as local time "%Y-%m-%d %H:%M:%S".
std::string local_time_text(double seconds);

}  // namespace tarnwell::chat

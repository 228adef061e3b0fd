/*
 * Turns a request into the values the chat endpoints work with: the caller's fingerprint, the JSON
 * body with its fields, and query parameters. Bodies and fields of the wrong kind are reported by
 * throwing, so these calls belong inside answer_chat, which turns the exception into an error
 * reply.
 */
#include "chat/chat_request.h"

#include <stdexcept>

#include "access/client_identity.h"
#include "chat/chat_store.h"
#include "core/text_codec.h"
#include "http/url_codec.h"

namespace tarnwell::chat {

std::string caller_fingerprint(const http::FileServerHandler& handler) {
  return access::fingerprint_for(handler.get_effective_client_ip(), handler.user_agent());
}

nlohmann::json read_body_object(http::FileServerHandler& handler, std::size_t limit) {
  nlohmann::json body = handler.read_json_body(limit);
  if (!body.is_object()) throw std::runtime_error("The request body is not a JSON object");
  return body;
}

std::string body_text(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::runtime_error(std::string("'") + key + "' must be text");
  return it->get<std::string>();
}

std::string body_fingerprint(const nlohmann::json& body, const char* key) {
  std::string text = body_text(body, key);
  // Only the trimmed length is measured, but the text is returned untrimmed, so trimming is left
  // to the code that uses it.
  if (core::trim_text(text).size() > MAX_FINGERPRINT_BYTES)
    throw http::BodyRefused(
        400, std::string("'") + key + "' is too long (max " + std::to_string(MAX_FINGERPRINT_BYTES) + " bytes)");
  return text;
}

std::string query_value(const http::FileServerHandler& handler, std::string_view name) {
  // Without a match the result is empty, the same as for a parameter given with no value.
  for (auto& [key, value] : http::parse_query(http::target_query(handler.raw_path())))
    if (key == name) return value;
  return {};
}

void send_chat_error(http::FileServerHandler& handler, int status, std::string_view message) {
  handler.send_json(status, {{"success", false}, {"error", message}});
}

}  // namespace tarnwell::chat

#pragma once
// What every chat endpoint does alike: who the caller is, reading the JSON
// body and its text fields, and answering failures.
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/file_server_handler.h"

namespace tarnwell::chat {

class ChatStore;

// The caller's client fingerprint: client address and User-Agent.
std::string caller_fingerprint(const http::FileServerHandler& handler);

// The body as a JSON object (an empty body is {}), read up to `limit` bytes;
// throws for anything else (http::BodyRefused for a body over the limit or
// nested too deep).
nlohmann::json read_body_object(http::FileServerHandler& handler, std::size_t limit);

// A text field of the body: missing or null is empty; throws for a value that
// is not text.
std::string body_text(const nlohmann::json& body, const char* key);

// A fingerprint field of the body, as body_text reads it; one longer than
// MAX_FINGERPRINT_BYTES once trimmed is refused with http::BodyRefused (400).
std::string body_fingerprint(const nlohmann::json& body, const char* key);

// The first value of a query parameter of the request target, decoded.
std::string query_value(const http::FileServerHandler& handler, std::string_view name);

void send_chat_error(http::FileServerHandler& handler, int status, std::string_view message);

// Runs `fn`; a refused body is answered with its status, any other exception
// it lets out 500 with its text.
template <class Fn>
void answer_chat(http::FileServerHandler& handler, Fn&& fn) {
  try {
    fn();
  } catch (const http::BodyRefused& e) {
    if (!handler.head_sent()) send_chat_error(handler, e.status, e.what());
  } catch (const std::exception& e) {
    if (!handler.head_sent()) send_chat_error(handler, 500, e.what());
  }
}

}  // namespace tarnwell::chat

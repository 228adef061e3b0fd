// The chat's JSON POST endpoints: send, forward, typing, mark-read, delete,
// edit, delete-mine, alias and the administrator's wipe.
#include "chat/chat_endpoints.h"
#include "chat/chat_request.h"
#include "chat/chat_store.h"
#include "core/json_truth.h"
#include "core/text_codec.h"

namespace tarnwell::chat {

using nlohmann::ordered_json;

// Declared here because handle_chat_post calls it for the one path whose body is not read as JSON.
void handle_chat_upload(http::FileServerHandler& handler, ChatStore& chat_store);  // chat_upload_endpoint.cpp

namespace {

// A message: 2000 characters, each escaped at its longest (\uXXXX twice for
// one outside the first plane), and its media record.
constexpr std::size_t MESSAGE_BODY_LIMIT = 64 * 1024;
// Fingerprints, ids, a flag or an alias of 80 characters.
constexpr std::size_t SMALL_BODY_LIMIT = 4 * 1024;

// Shared ending of send, forward and edit: a refused operation becomes a 400 with the store's own
// error text, a successful one returns the resulting message. T needs a to_json overload.
template <class T>
void reply_message(http::FileServerHandler& handler, const Outcome<T>& outcome) {
  if (!outcome.ok)
    send_chat_error(handler, 400, outcome.error);
  else
    handler.send_json(200, {{"success", true}, {"message", to_json(outcome.value)}});
}

void send(http::FileServerHandler& handler, ChatStore& store, const nlohmann::json& body, const std::string& me) {
  std::string to = body_fingerprint(body, "to_fingerprint"), text = body_text(body, "text");
  auto media = body.find("media");
  // A missing "media", or one that is not an object, such as a string or a list, is passed on as
  // JSON null instead of being refused here.
  nlohmann::json value = media != body.end() && media->is_object() ? *media : nlohmann::json();
  reply_message(handler, store.add_chat_message(me, to, text, value));
}

void forward(http::FileServerHandler& handler, ChatStore& store, const nlohmann::json& body, const std::string& me) {
  // Only the id and the recipient are read from the body; the content to forward is left to the
  // store, which is why the small body limit is enough.
  std::string id = body_text(body, "message_id"), to = body_fingerprint(body, "to_fingerprint");
  reply_message(handler, store.forward_chat_message(id, me, to));
}

void typing(http::FileServerHandler& handler, ChatStore& store, const nlohmann::json& body, const std::string& me) {
  std::string to = body_fingerprint(body, "to_fingerprint");
  auto flag = body.find("is_typing");
  // A missing flag counts as false and so ends the typing signal. update_chat_typing returns
  // nothing and silently ignores an empty or overlong fingerprint, so the answer below is a
  // success in those cases too.
  store.typing().update_chat_typing(me, to, flag != body.end() && core::json_truth(*flag));
  handler.send_json(200, {{"success", true}});
}

void mark_read(http::FileServerHandler& handler, ChatStore& store, const nlohmann::json& body, const std::string& me) {
  // Trimmed before the check, so a value of blanks alone gets the 400 as well. The std::string is
  // built within this expression because trim_text returns a view, which must not outlive the
  // temporary it points into.
  std::string with(core::trim_text(body_fingerprint(body, "with_fingerprint")));
  if (with.empty()) {
    send_chat_error(handler, 400, "with_fingerprint is required");
    return;
  }
  store.mark_conversation_read(me, with);
  handler.send_json(200, {{"success", true}});
}

void remove(http::FileServerHandler& handler, ChatStore& store, const nlohmann::json& body, const std::string& me) {
  // The caller is passed along with the id, so the store can decide whether this caller may delete
  // the message; a refusal comes back through the outcome.
  auto outcome = store.delete_chat_message(body_text(body, "message_id"), me);
  if (!outcome.ok)
    send_chat_error(handler, 400, outcome.error);
  else
    handler.send_json(200, {{"success", true}});
}

void edit(http::FileServerHandler& handler, ChatStore& store, const nlohmann::json& body, const std::string& me) {
  std::string id = body_text(body, "message_id"), text = body_text(body, "text");
  reply_message(handler, store.edit_chat_message(id, me, text));
}

void delete_mine(http::FileServerHandler& handler, ChatStore& store, const nlohmann::json& body,
                 const std::string& me) {
  // Limited to the caller and one conversation partner, unlike handle_chat_delete_all, which takes
  // neither. The outcome's value is the count that is reported.
  auto outcome = store.delete_my_chat_messages(me, body_fingerprint(body, "with_fingerprint"));
  if (!outcome.ok)
    send_chat_error(handler, 400, outcome.error);
  else
    handler.send_json(200, {{"success", true}, {"deleted_count", outcome.value}});
}

void alias(http::FileServerHandler& handler, ChatStore& store, const nlohmann::json& body, const std::string& me) {
  std::string with = body_fingerprint(body, "with_fingerprint"), text = body_text(body, "alias");
  // The answer carries the alias the store returns, not the text from the request, so a client
  // should display that one.
  auto outcome = store.aliases().set_chat_alias(me, with, text);
  if (!outcome.ok)
    send_chat_error(handler, 400, outcome.error);
  else
    handler.send_json(200, {{"success", true}, {"alias", outcome.value}});
}

using BodyHandler = void (*)(http::FileServerHandler&, ChatStore&, const nlohmann::json&, const std::string&);

// One row of the dispatch table: the exact path, the function that answers it, and the most body
// bytes that are accepted for it.
struct PostRoute {
  std::string_view path;
  BodyHandler run;
  std::size_t body_limit;
};

// Paths are compared whole, so the order of the rows has no effect. A new JSON endpoint needs a
// row here, and its limit must cover the longest body it accepts.
constexpr PostRoute POST_ROUTES[] = {
    {"/api/chat/send", send, MESSAGE_BODY_LIMIT},
    {"/api/chat/forward", forward, SMALL_BODY_LIMIT},
    {"/api/chat/typing", typing, SMALL_BODY_LIMIT},
    {"/api/chat/mark-read", mark_read, SMALL_BODY_LIMIT},
    {"/api/chat/delete", remove, SMALL_BODY_LIMIT},
    {"/api/chat/edit", edit, MESSAGE_BODY_LIMIT},
    {"/api/chat/delete-mine", delete_mine, SMALL_BODY_LIMIT},
    {"/api/chat/alias", alias, SMALL_BODY_LIMIT},
};

}  // namespace

void handle_chat_post(http::FileServerHandler& handler, const ChatContext& chat) {
  // Taken out before the table because an upload is streamed in blocks by its own handler;
  // read_body_object would consume the body first and apply a JSON limit to it.
  if (handler.raw_path() == "/api/chat/upload") {
    handle_chat_upload(handler, chat.store);
    return;
  }
  answer_chat(handler, [&] {
    for (const auto& route : POST_ROUTES) {
      if (handler.raw_path() != route.path) continue;
      // Read only after a path has matched, since the limit depends on the route: 65536 bytes for
      // send and edit, 4096 for the others. An unknown path reaches the 404 without reading the
      // body here.
      nlohmann::json body = read_body_object(handler, route.body_limit);
      // The acting fingerprint is obtained from the handler and passed separately, so the route
      // functions do not look for it among the body's fields.
      route.run(handler, chat.store, body, caller_fingerprint(handler));
      return;
    }
    send_chat_error(handler, 404, "Not found");
  });
}

void handle_chat_delete_all(http::FileServerHandler& handler, const ChatContext& chat) {
  answer_chat(handler, [&] {
    // An exception from reading, for example over a body beyond the limit, is swallowed so that it
    // does not stop the deletion.
    try {
      handler.read_body(SMALL_BODY_LIMIT);  // whatever it says is ignored; read so the answer is not cut off
    } catch (const std::exception&) {
    }
    std::size_t count = chat.store.delete_all_chat_messages();
    handler.send_json(200, {{"success", true}, {"deleted_count", count}});
  });
}

}  // namespace tarnwell::chat

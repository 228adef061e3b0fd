// The endpoints of file comments: read, add and (administrator) delete.
#include "core/text_codec.h"
#include "http/file_server_handler.h"
#include "http/url_codec.h"
#include "store/file_comments.h"
#include "store/file_names.h"
#include "store/store_endpoints.h"
#include "store/upload_manager.h"

namespace tarnwell::store {

using nlohmann::ordered_json;

namespace {

// A comment of 1000 characters, each escaped at its longest (\uXXXX twice
// for one outside the first plane), with its file name and author.
constexpr std::size_t COMMENT_BODY_LIMIT = 32 * 1024;
// The ids to delete: room for every comment one file can hold.
constexpr std::size_t COMMENT_DELETE_BODY_LIMIT = 64 * 1024;

void send_failure(http::FileServerHandler& handler, int status, std::string_view message) {
  handler.send_json(status, {{"success", false}, {"error", message}});
}

// A name the files page lists: a regular file directly inside the shared folder.
bool listed_file(const UploadManager& uploads, std::string_view name) {
  // The name rule comes first, so a name with a leading full stop or a ".tmp" ending is refused
  // without asking the upload manager.
  return is_listed_name(name) && uploads.download_file(name).path.has_value();
}

// A missing or null field reads as empty text. Any other value that is not a string becomes its
// JSON text, so {"comment": 42} gives "42" and the callers need no type checks.
std::string text_of(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

void handle_file_comments_get(http::FileServerHandler& handler, const StoreContext& /*store*/) {
  try {
    std::string name;
    // The first "filename" parameter decides, even when it is empty; later ones are not read.
    for (auto& [key, value] : http::parse_query(http::target_query(handler.raw_path()))) {
      if (key == "filename") {
        name = core::utf8_replace_invalid(value);
        break;
      }
    }
    name = std::string(core::trim_text(name));
    if (name.empty()) {
      handler.send_json(400, {{"success", false}, {"error", "filename is required"}});
      return;
    }
    // A name without comments is answered with 200 and an empty array. Nothing here checks that
    // the file exists.
    handler.send_json(200, {{"success", true}, {"comments", get_comments_for_file(name)}});
  } catch (const std::exception& e) {
    // Once the response head is out, a second response would end up inside the first, so the error
    // is then dropped.
    if (!handler.head_sent()) handler.send_json(500, {{"success", false}, {"error", e.what()}});
  }
}

void handle_file_comments_add(http::FileServerHandler& handler, const StoreContext& store) {
  try {
    auto body = handler.read_json_body(COMMENT_BODY_LIMIT);
    if (!body.is_object()) throw std::runtime_error("The request body is not a JSON object");
    std::string name(core::trim_text(text_of(body, "filename")));
    std::string author = text_of(body, "author");
    // A missing, null or empty author is replaced by the client's address, so "Unknown" in
    // add_comment_for_file is not reached from here.
    if (author.empty()) author = handler.get_effective_client_ip();
    // The lambda borrows `store` and is called only during this call, after the length checks and
    // before the comment lock is taken.
    auto [ok, result] = add_comment_for_file(name, text_of(body, "comment"), author,
                                             [&](std::string_view file) { return listed_file(store.uploads, file); });
    // `result` is the new record on success and a message string on failure. The 404 is chosen by
    // comparing that message, so the text "File not found" must stay the same here and in
    // add_comment_for_file.
    if (ok)
      handler.send_json(200, {{"success", true}, {"comment", result}});
    else
      send_failure(handler, result == "File not found" ? 404 : 400, result.get<std::string>());
  } catch (const http::BodyRefused& e) {
    // A refused body carries its own status, which is sent in place of the general 500 below.
    send_failure(handler, e.status, e.what());
  } catch (const std::exception& e) {
    if (!handler.head_sent()) handler.send_json(500, {{"success", false}, {"error", e.what()}});
  }
}

void handle_file_comments_delete(http::FileServerHandler& handler, const StoreContext& /*store*/) {
  try {
    auto body = handler.read_json_body(COMMENT_DELETE_BODY_LIMIT);
    if (!body.is_object()) throw std::runtime_error("The request body is not a JSON object");
    std::string name(core::trim_text(text_of(body, "filename")));
    std::vector<std::string> ids;
    // A missing list, or one that is not an array, leaves `ids` empty, and delete_comment_items
    // answers that with its own message.
    auto list = body.find("comment_ids");
    if (list != body.end() && list->is_array())
      for (auto& id : *list) ids.push_back(id.is_string() ? id.get<std::string>() : id.dump());
    auto [ok, message, count] = delete_comment_items(name, ids);
    if (ok)
      handler.send_json(200, {{"success", true}, {"deleted_count", count}});
    else
      send_failure(handler, 400, message);
  } catch (const http::BodyRefused& e) {
    send_failure(handler, e.status, e.what());
  } catch (const std::exception& e) {
    if (!handler.head_sent()) handler.send_json(500, {{"success", false}, {"error", e.what()}});
  }
}

}  // namespace tarnwell::store

// The endpoints of the shared folder: listing, downloads, ZIP, deletion, uploads
// and the text editor.
#include <chrono>

#include "access/session_tracker.h"
#include "core/app_log.h"
#include "core/text.h"
#include "core/text_codec.h"
#include "http/content_disposition.h"
#include "http/file_server_handler.h"
#include "http/http_status.h"
#include "http/peer_gone.h"
#include "http/url_codec.h"
#include "store/file_comments.h"
#include "store/file_names.h"
#include "store/listing_json.h"
#include "store/staged_file.h"
#include "store/store_endpoints.h"
#include "store/upload_manager.h"
#include "store/zip_archive.h"

namespace tarnwell::store {

using nlohmann::ordered_json;

namespace {

// A file name and nothing else.
constexpr std::size_t DELETE_BODY_LIMIT = 4 * 1024;
// The editor's 1 MiB of text, every byte of it escaped at its longest
// (\u0001 for one byte), with its file name.
constexpr std::size_t TEXT_FILE_BODY_LIMIT = 8 * 1024 * 1024;

// Downloads and deletions choose between 404 and 403 by this match, so the wording of the
// manager's error messages decides the status. Rewording a "not found" message there would turn
// its answer into 403.
bool contains_not_found(std::string_view message) {
  return core::to_lower(message).find("not found") != std::string::npos;
}

// A JSON value as text: strings as they are, null as empty, anything else as
// it would be printed.
std::string value_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  // dump() would give "true" and "false"; booleans are spelled with a capital here instead.
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  return value.dump();
}

// A missing key and a null both come back empty, so callers need just one test for "not given". A
// number is taken as its text: 12 becomes "12".
std::string field_text(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  return it == body.end() ? std::string() : value_text(*it);
}

}  // namespace

// The session list goes along with the request; the other handlers of this file take only the
// manager from the context.
void handle_upload_route(http::FileServerHandler& handler, const StoreContext& store) {
  store.uploads.handle_upload(handler, store.sessions);
}

void handle_files_api(http::FileServerHandler& handler, const StoreContext& store) {
  std::string text;
  try {
    // The listing is built in full even when the answer turns out to be 304, because the tag is
    // computed from its text. The 304 spares the transfer, not the work.
    text = listing_json(store.uploads.get_uploaded_files(), comment_counts());
  } catch (const std::exception& e) {
    core::print_line(std::string("Error listing files: ") + core::escape_control(e.what()));
    // A failed listing is answered as an empty one with status 200, so a polling client gets valid
    // JSON; the reason is only in the log.
    text = "[]";
  }
  // A poll of an unchanged listing gets 304 and no body.
  const std::string etag = listing_etag(text);
  if (etag_matches(handler.header("If-None-Match"), etag)) {
    handler.send_head(304, http::reason_phrase(304), {{"ETag", etag}});
    return;
  }
  handler.send_head(200, http::reason_phrase(200), {{"Content-type", "application/json"}, {"ETag", etag}});
  handler.write_body(text);
}

void handle_download(http::FileServerHandler& handler, const StoreContext& store) {
  std::string_view raw = handler.raw_path();
  // The path must begin with "/download/", as everything after that prefix is the name. Invalid
  // UTF-8 is replaced after decoding, since percent escapes can produce any byte.
  std::string name =
      core::utf8_replace_invalid(http::percent_decode(raw.substr(std::string_view("/download/").size())));
  DownloadTarget target;
  try {
    target = store.uploads.download_file(name);
  } catch (const std::exception& e) {
    core::print_line(std::string("Download error: ") + core::escape_control(e.what()));
    handler.send_error(500, e.what());
    return;
  }
  // No path means the manager refused the name or found no such file, with the reason in `error`.
  // Exceptions were answered above with 500.
  if (!target.path) {
    handler.send_error(contains_not_found(target.error) ? 404 : 403, target.error);
    return;
  }
  handler.send_file(*target.path);
}

void handle_download_zip(http::FileServerHandler& handler, const StoreContext& store) {
  try {
    std::string_view raw = handler.raw_path();
    auto q = raw.find('?');
    std::string files_value;
    bool have_files = false;
    if (q != std::string_view::npos) {
      std::string_view query = raw.substr(q + 1);
      while (true) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        auto eq = piece.find('=');
        if (eq != std::string_view::npos && piece.substr(0, eq) == "files") {
          files_value = core::utf8_replace_invalid(http::percent_decode(piece.substr(eq + 1)));
          have_files = true;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
      }
    }
    if (!have_files || files_value.empty()) {
      handler.send_error(400, "No files selected");
      return;
    }
    std::vector<std::string> names;
    std::string_view rest = files_value;
    while (true) {
      auto comma = rest.find(',');
      names.emplace_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    // Planning reads and deflates files before the first byte; a client that
    // has left by then is not worth the rest of it.
    auto [zip, error] = create_zip_archive(store.uploads, names, [&handler] { return handler.peer_gone(); });
    if (!zip) {
      // Nobody is left to read an answer, and a client that went is no error.
      if (error != ZIP_CLIENT_GONE) handler.send_error(500, error);
      return;
    }
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    handler.send_head(
        200, "OK",
        {{"Content-type", "application/zip"},
         {"Content-Disposition", http::attachment_disposition("mirrowen_files_" + std::to_string(seconds) + ".zip")},
         {"Content-Length", std::to_string(zip->size())}});
    // Written while the files are read; a file that changes meanwhile ends the
    // answer short, and the client sees a cut download, never a wrong archive.
    zip->write([&handler](std::string_view bytes) { handler.write_body(bytes); });
  } catch (const std::exception& e) {
    if (http::peer_left(e)) return;  // the client went away; nothing to answer
    core::print_line(std::string("ZIP download error: ") + core::escape_control(e.what()));
    if (!handler.head_sent()) handler.send_error(500, e.what());
  }
}

void handle_delete_api(http::FileServerHandler& handler, const StoreContext& store) {
  try {
    auto body = handler.read_json_body(DELETE_BODY_LIMIT);
    if (!body.is_object()) throw std::runtime_error("The request body is not a JSON object");
    std::string name = field_text(body, "filename");
    if (name.empty()) {
      handler.send_error(400, "No filename");
      return;
    }
    auto [ok, message] = store.uploads.delete_file(name);
    if (ok) {
      delete_comments_for_file(name);
      handler.send_json(200, {{"success", true}});
      return;
    }
    handler.send_error(contains_not_found(message) ? 404 : 403, message);
  } catch (const http::BodyRefused& e) {
    handler.send_error(e.status, e.what());
  } catch (const std::exception& e) {
    if (http::peer_left(e)) return;  // the page went away before its answer
    core::print_line(std::string("Delete error: ") + core::escape_control(e.what()));
    if (!handler.head_sent()) handler.send_error(500, e.what());
  }
}

void handle_text_file_api(http::FileServerHandler& handler, const StoreContext& store) {
  try {
    const std::string& path = handler.raw_path();
    // Creating and saving write into the shared folder, so they are uploads:
    // a device restricted to download only is refused as an upload is, before
    // the body is read. Reading stays open to it.
    if (path != "/api/text-file/read") {
      auto [allowed, reason] = store.sessions.can_upload(handler.get_effective_client_ip(), handler.user_agent());
      if (!allowed) {
        handler.send_json(403, {{"success", false}, {"error", reason}});
        return;
      }
    }
    auto body = handler.read_json_body(TEXT_FILE_BODY_LIMIT);
    if (!body.is_object()) throw std::runtime_error("The request body is not a JSON object");
    std::string name(core::trim_text(field_text(body, "filename")));
    std::string content = field_text(body, "content");
    auto& manager = store.uploads;
    auto error_value = [](const std::string& message) -> ordered_json {
      return message.empty() ? ordered_json(nullptr) : ordered_json(message);
    };
    ordered_json reply;
    bool ok = false;
    if (path == "/api/text-file/create") {
      auto [created, message] = manager.create_text_file(name, content);
      ok = created;
      reply = {{"success", ok}, {"filename", name}, {"error", error_value(ok ? "" : message)}};
    } else if (path == "/api/text-file/read") {
      auto [text, message] = manager.read_text_file(name);
      ok = text.has_value();
      reply = {{"success", ok}, {"filename", name}, {"content", text.value_or("")}, {"error", error_value(message)}};
    } else {
      auto [saved, message] = manager.save_text_file(name, content);
      ok = saved;
      reply = {{"success", ok}, {"filename", name}, {"error", error_value(ok ? "" : message)}};
    }
    handler.send_json(ok ? 200 : 400, reply);
  } catch (const http::BodyRefused& e) {
    handler.send_json(e.status, {{"success", false}, {"error", e.what()}});
  } catch (const std::exception& e) {
    if (!handler.head_sent()) handler.send_json(500, {{"success", false}, {"error", e.what()}});
  }
}

}  // namespace tarnwell::store

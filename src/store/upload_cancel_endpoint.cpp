// POST /api/upload-cancel: a device drops a chunked upload of its own that it
// will not finish, and the space the upload held is free again.
#include <nlohmann/json.hpp>

#include "access/client_identity.h"
#include "access/session_tracker.h"
#include "core/app_log.h"
#include "core/text.h"
#include "http/file_server_handler.h"
#include "http/peer_gone.h"
#include "store/chunk_folder.h"
#include "store/store_endpoints.h"
#include "store/upload_manager.h"

namespace tarnwell::store {

namespace {

constexpr std::size_t CANCEL_BODY_LIMIT = 4096;

// Why `id` cannot name an upload of the chunk path, or nullopt when it can.
std::optional<std::string> cancel_id_problem(const std::string& id) {
  if (id.empty()) return "file_id is required";
  if (id.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
    return "Invalid file id: it must not contain path separators";
  if (id.size() > MAX_FILE_ID_LENGTH)
    return "Invalid file id: it is longer than " + std::to_string(MAX_FILE_ID_LENGTH) + " characters";
  return std::nullopt;
}

}  // namespace

// 200 {"success": true, "cancelled": true, "file_id"} when this device's
// staged upload was dropped; 200 with "cancelled": false and a message when
// nothing of this device is staged under the id; 409 with "complete": true
// and the "filename" when its file was joined already (the file stays);
// 400 for a body or an id that cannot name an upload; 403 as POST /upload refuses.
void handle_upload_cancel(http::FileServerHandler& handler, const StoreContext& store) {
  try {
    auto [allowed, reason] = store.sessions.can_upload(handler.get_effective_client_ip(), handler.user_agent());
    if (!allowed) {
      handler.send_json(403, {{"success", false}, {"error", reason}});
      return;
    }
    nlohmann::json body;
    try {
      body = handler.read_json_body(CANCEL_BODY_LIMIT);
    } catch (const nlohmann::json::exception&) {
      handler.send_json(400, {{"success", false}, {"error", "The request body is not valid JSON"}});
      return;
    }
    auto field = body.is_object() ? body.find("file_id") : body.end();
    if (!body.is_object() || field == body.end() || !field->is_string()) {
      handler.send_json(400, {{"success", false}, {"error", "file_id is required"}});
      return;
    }
    std::string file_id = field->get<std::string>();
    if (auto problem = cancel_id_problem(file_id)) {
      handler.send_json(400, {{"success", false}, {"error", *problem}});
      return;
    }
    std::string client =
        access::fingerprint_for(access::normalize_ip(handler.get_effective_client_ip()), handler.user_agent());
    CancelOutcome outcome = store.uploads.cancel_upload(file_id, client);
    nlohmann::ordered_json reply;
    switch (outcome.kind) {
      case CancelOutcome::cancelled:
        reply = {{"success", true}, {"cancelled", true}, {"file_id", file_id}};
        handler.send_json(200, reply);
        return;
      case CancelOutcome::not_found:
        reply = {{"success", true},
                 {"cancelled", false},
                 {"file_id", file_id},
                 {"message", "No upload with file id " + file_id}};
        handler.send_json(200, reply);
        return;
      case CancelOutcome::complete:
        reply = {{"success", false},
                 {"complete", true},
                 {"filename", outcome.filename},
                 {"error", "Already complete: saved as " + outcome.filename}};
        handler.send_json(409, reply);
        return;
    }
  } catch (const http::BodyRefused& e) {
    if (!handler.head_sent()) handler.send_json(e.status, {{"success", false}, {"error", e.what()}});
  } catch (const std::exception& e) {
    if (http::peer_left(e)) return;  // the page went away before its answer
    core::print_line(std::string("Upload cancel error: ") + core::escape_control(e.what()));
    if (!handler.head_sent()) handler.send_json(500, {{"success", false}, {"error", e.what()}});
  }
}

}  // namespace tarnwell::store

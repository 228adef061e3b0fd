// GET /api/upload-status?file_id=: which chunks of a chunked upload the server
// holds, so that a client can resume it and send only the rest.
#include "access/client_identity.h"
#include "access/session_tracker.h"
#include "core/app_log.h"
#include "core/text.h"
#include "http/file_server_handler.h"
#include "http/peer_gone.h"
#include "http/url_codec.h"
#include "store/chunk_folder.h"
#include "store/store_endpoints.h"
#include "store/upload_manager.h"

namespace tarnwell::store {

// 200 {"success": true, "file_id", "total": <announced chunks or null>,
//      "chunks": {"<index>": <bytes>, ...}} with only whole chunks, and once
//      the file has been joined "complete": true and its "filename" (no chunks);
// an upload another device started is told as an unknown id (nothing held);
// 400 for an id that cannot name an upload; 403 as POST /upload refuses.
void handle_upload_status(http::FileServerHandler& handler, const StoreContext& store) {
  try {
    auto [allowed, reason] = store.sessions.can_upload(handler.get_effective_client_ip(), handler.user_agent());
    if (!allowed) {
      handler.send_json(403, {{"success", false}, {"error", reason}});
      return;
    }
    std::optional<std::string> file_id;
    for (auto& [key, value] : http::parse_query(http::target_query(handler.raw_path()))) {
      if (key == "file_id") {
        file_id = value;
        break;
      }
    }
    if (auto problem = file_id_problem(file_id.value_or(""))) {
      handler.send_json(400, {{"success", false}, {"error", "Invalid file id: " + *problem}});
      return;
    }
    std::string client =
        access::fingerprint_for(access::normalize_ip(handler.get_effective_client_ip()), handler.user_agent());
    UploadStatus status = store.uploads.upload_status(*file_id, client);
    nlohmann::ordered_json chunks = nlohmann::ordered_json::object();
    for (auto& [index, size] : status.chunks) chunks[std::to_string(index)] = size;
    nlohmann::ordered_json reply;
    reply["success"] = true;
    reply["file_id"] = *file_id;
    reply["total"] = status.total ? nlohmann::ordered_json(*status.total) : nlohmann::ordered_json(nullptr);
    reply["chunks"] = std::move(chunks);
    if (status.joined) {
      reply["complete"] = true;
      reply["filename"] = *status.joined;
    }
    handler.send_json(200, reply);
  } catch (const std::exception& e) {
    if (http::peer_left(e)) return;  // the page went away before its answer
    core::print_line(std::string("Upload status error: ") + core::escape_control(e.what()));
    if (!handler.head_sent()) handler.send_json(500, {{"success", false}, {"error", e.what()}});
  }
}

}  // namespace tarnwell::store

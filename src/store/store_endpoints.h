#pragma once
// The routes of the shared folder and its comments. They act on the process's
// one UploadManager and the session list, both handed in as a StoreContext.

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::access {
class SessionTracker;
}

namespace tarnwell::store {

class UploadManager;

// What the shared-folder endpoints act on.
struct StoreContext {
  UploadManager& uploads;
  access::SessionTracker& sessions;
};

void handle_upload_route(http::FileServerHandler& handler, const StoreContext& store);       // POST /upload
// GET /api/upload-status?file_id=
void handle_upload_status(http::FileServerHandler& handler, const StoreContext& store);
// POST /api/upload-cancel {"file_id": id}
void handle_upload_cancel(http::FileServerHandler& handler, const StoreContext& store);
void handle_files_api(http::FileServerHandler& handler, const StoreContext& store);          // GET /api/files
void handle_download(http::FileServerHandler& handler, const StoreContext& store);           // GET /download/{name}
void handle_thumbnail(http::FileServerHandler& handler, const StoreContext& store);          // GET /thumbnail/{name}
void handle_download_zip(http::FileServerHandler& handler, const StoreContext& store);       // GET /download-zip?files=
void handle_delete_api(http::FileServerHandler& handler, const StoreContext& store);         // POST /api/delete
void handle_text_file_api(http::FileServerHandler& handler, const StoreContext& store);      // POST /api/text-file/*
void handle_file_comments_get(http::FileServerHandler& handler, const StoreContext& store);  // GET /api/file-comments
void handle_file_comments_add(http::FileServerHandler& handler, const StoreContext& store);  // POST /api/file-comments
// POST /api/file-comments/delete
void handle_file_comments_delete(http::FileServerHandler& handler, const StoreContext& store);

}  // namespace tarnwell::store

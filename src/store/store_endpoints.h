#pragma once
// The routes of the shared folder and its comments. They use the process's one
// UploadManager, app::Services::upload_manager.

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::store {

void handle_upload_route(http::FileServerHandler& handler);         // POST /upload
void handle_files_api(http::FileServerHandler& handler);            // GET /api/files
void handle_download(http::FileServerHandler& handler);             // GET /download/{name}
void handle_thumbnail(http::FileServerHandler& handler);            // GET /thumbnail/{name}
void handle_download_zip(http::FileServerHandler& handler);         // GET /download-zip?files=
void handle_delete_api(http::FileServerHandler& handler);           // POST /api/delete
void handle_text_file_api(http::FileServerHandler& handler);        // POST /api/text-file/*
void handle_file_comments_get(http::FileServerHandler& handler);    // GET /api/file-comments
void handle_file_comments_add(http::FileServerHandler& handler);    // POST /api/file-comments
void handle_file_comments_delete(http::FileServerHandler& handler); // POST /api/file-comments/delete

}  // namespace tarnwell::store

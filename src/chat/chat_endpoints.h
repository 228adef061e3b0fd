#pragma once
// The chat's routes. They use the process's one ChatStore,
// app::Services::chat_store, and name the caller by its client fingerprint.

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::chat {

void handle_chat_users(http::FileServerHandler& handler);       // GET /api/chat/users
void handle_chat_messages(http::FileServerHandler& handler);    // GET /api/chat/messages?with=
void handle_chat_incoming(http::FileServerHandler& handler);    // GET /api/chat/incoming?since=
void handle_chat_post(http::FileServerHandler& handler);        // POST /api/chat/{upload,send,forward,...}
void handle_chat_delete_all(http::FileServerHandler& handler);  // POST /api/chat/delete-all-admin
void handle_chat_media(http::FileServerHandler& handler);       // GET /chat-media/{name}
void handle_sound(http::FileServerHandler& handler);            // GET /sound/{name}

}  // namespace tarnwell::chat

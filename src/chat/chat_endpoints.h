#pragma once
// The chat's routes. They act on the process's one ChatStore and read the
// session list for names, both handed in as a ChatContext, and name the caller
// by its client fingerprint.

namespace tarnwell::access {
class SessionTracker;
}

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::chat {

class ChatStore;

struct ChatContext {
  ChatStore& store;
  access::SessionTracker& sessions;
};

void handle_chat_users(http::FileServerHandler& handler, const ChatContext& chat);     // GET /api/chat/users
void handle_chat_messages(http::FileServerHandler& handler, const ChatContext& chat);  // GET /api/chat/messages?with=
void handle_chat_incoming(http::FileServerHandler& handler, const ChatContext& chat);  // GET /api/chat/incoming?since=
// POST /api/chat/{upload,send,forward,...}
void handle_chat_post(http::FileServerHandler& handler, const ChatContext& chat);
// POST /api/chat/delete-all-admin
void handle_chat_delete_all(http::FileServerHandler& handler, const ChatContext& chat);
void handle_chat_media(http::FileServerHandler& handler, const ChatContext& chat);  // GET /chat-media/{name}
void handle_sound(http::FileServerHandler& handler, const ChatContext& chat);       // GET /sound/{name}

}  // namespace tarnwell::chat

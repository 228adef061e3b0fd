// GET /chat-media/{name} and GET /sound/{name}: one plain file from the chat
// media folder or the program's sound folder. The name is the rest of the raw
// path, query string included, decoded and trimmed; it must name a file
// directly inside its folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "chat/chat_endpoints.h"
#include "chat/chat_request.h"
#include "chat/chat_store.h"
#include "core/app_log.h"
#include "core/data_paths.h"
#include "core/text.h"
#include "core/text_codec.h"
#include "http/http_status.h"
#include "http/peer_gone.h"
#include "http/mime_types.h"
#include "http/url_codec.h"
#include "store/file_names.h"

namespace tarnwell::chat {

namespace fs = std::filesystem;

namespace {

// Result of the name check: status is 0 or the HTTP error to answer with, and path is filled only
// when status is 0.
struct FileTarget {
  int status = 0;  // 0: found
  fs::path path;
};

// The file `raw` (the path after the prefix) names inside `dir`.
FileTarget resolve_plain_file(const fs::path& dir, std::string_view raw) {
  // Decoding comes before the checks, so they judge the name that will be opened: "a%2Fb.mp3" is
  // tested as "a/b.mp3".
  std::string name(core::trim_text(http::percent_decode(raw)));
  if (name.empty()) return {400, {}};
  if (!store::is_plain_name(name)) return {403, {}};
  std::error_code ec;
  // The folder is resolved too, since the parent comparison below would fail for every file if the
  // folder itself were reached through a symbolic link.
  fs::path folder = fs::weakly_canonical(dir, ec);
  if (ec) return {404, {}};
  fs::path resolved = fs::weakly_canonical(folder / name, ec);
  if (ec) return {404, {}};
  // A symbolic link in the folder that leads elsewhere resolves to another parent and gets 403.
  // The weak form of canonical accepts a name that does not exist, which then ends as 404 below.
  if (resolved.parent_path() != folder) return {403, {}};
  if (!fs::is_regular_file(resolved, ec)) return {404, {}};
  // The path keeps the requested name, not the link's target, so a sound's type follows the
  // extension that was asked for.
  return {0, folder / name};
}

// The content type of a sound file, by its extension.
std::string_view sound_type(const fs::path& file) {
  struct Type {
    std::string_view extension, type;
  };
  static constexpr Type TYPES[] = {
      {".mp3", "audio/mpeg"}, {".wav", "audio/x-wav"}, {".ogg", "audio/ogg"}, {".oga", "audio/ogg"},
      {".opus", "audio/opus"}, {".m4a", "audio/mp4"},  {".aac", "audio/aac"}, {".flac", "audio/flac"},
      {".weba", "audio/webm"}, {".mid", "audio/midi"}, {".midi", "audio/midi"},
  };
  // Lower case first, so "Bell.MP3" finds ".mp3"; an extension outside the table falls through to
  // the general lookup.
  std::string ext = core::to_lower(file.extension().string());
  for (const auto& t : TYPES)
    if (t.extension == ext) return t.type;
  return http::content_type_for_extension(ext);
}

// Closes the descriptor on every way out of the scope, including an exception thrown halfway
// through the body.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

void send_sound(http::FileServerHandler& handler, const fs::path& file) {
  try {
    FileDescriptor in;
    struct stat st {};
    in.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0)
      throw std::runtime_error("[Errno " + std::to_string(errno) + "] " + std::strerror(errno) + ": '" +
                               file.string() + "'");
    auto size = static_cast<std::uint64_t>(st.st_size);
    // The head goes out only after open and fstat have succeeded, so a failure there can still be
    // answered with a 500.
    handler.send_head(200, "OK",
                      {{"Content-type", std::string(sound_type(file))},
                       {"Content-length", std::to_string(size)},
                       {"Cache-Control", "public, max-age=3600"}});
    handler.write_file_body(in.fd, 0, size);
  } catch (const std::exception& e) {
    if (http::peer_left(e)) return;  // the page stopped the sound
    core::print_line(std::string("Sound stream error: ") + e.what());
    // Once the head is out, a second response would land inside the sound's bytes, so the error is
    // then only printed.
    if (!handler.head_sent()) handler.send_error(500, e.what());
  }
}

}  // namespace

void handle_chat_media(http::FileServerHandler& handler, const ChatContext& chat) {
  constexpr std::string_view PREFIX = core::CHAT_MEDIA_URL_PREFIX;
  FileTarget target;
  try {
    // The path must start with the prefix, as only its length is cut off; a shorter path makes
    // substr throw, which ends in the 500 below.
    target = resolve_plain_file(chat.store.media_dir(), handler.raw_path().substr(PREFIX.size()));
  } catch (const std::exception& e) {
    handler.send_error(500, e.what());
    return;
  }
  switch (target.status) {
    case 0: handler.send_file(target.path); break;
    case 400: handler.send_error(400, "Invalid media path"); break;
    case 403: handler.send_error(403, "Invalid media path"); break;
    default: handler.send_error(404, "Media not found"); break;
  }
}

void handle_sound(http::FileServerHandler& handler, const ChatContext&) {
  constexpr std::string_view PREFIX = core::SOUND_URL_PREFIX;
  FileTarget target;
  try {
    target = resolve_plain_file(core::sound_dir(), handler.raw_path().substr(PREFIX.size()));
  } catch (const std::exception& e) {
    handler.send_error(500, e.what());
    return;
  }
  switch (target.status) {
    // send_sound deals with its own failures, so this call needs no try block around it.
    case 0: send_sound(handler, target.path); break;
    case 400: handler.send_error(400, "Invalid sound path"); break;
    case 403: handler.send_error(403, "Invalid sound path"); break;
    default: handler.send_error(404, "Sound not found"); break;
  }
}

}  // namespace tarnwell::chat

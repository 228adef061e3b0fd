#pragma once
// Chat media on disk: the media folder and the saving of one uploaded file.
// The content is streamed into an unnamed file in the media folder and takes
// its stored name only when complete; a name that is taken already is never
// overwritten, a fresh identifier is drawn instead.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnwell::store {
class StagedFile;
}

namespace tarnwell::chat {

// What saving a media file returns; the browser sends it back as a message's media.
struct UploadResult {
  std::string name;           // stored name
  std::string original_name;  // the client's file name, reduced to its last component
  std::string url;
  std::string mime_type;
  std::uint64_t size = 0;
  std::string media_type;
};

nlohmann::ordered_json to_json(const UploadResult& result);

// Creates the media folder (and parents) when missing; a failure is logged.
void ensure_chat_media_dir(const std::filesystem::path& dir);

// Draws the 10 hex digits of a stored name; the default takes them from a random UUID.
using MediaIdSource = std::function<std::string()>;

// One upload being written. Construct with the part's file name and content
// type, write the content, then finish.
class ChatMediaWriter {
 public:
  // Throws std::runtime_error("No file selected") when the name has no last
  // component, and SystemError when the file cannot be made.
  ChatMediaWriter(const std::filesystem::path& media_dir, std::string_view client_name,
                  std::string_view content_type, MediaIdSource next_id = {});
  ~ChatMediaWriter();
  ChatMediaWriter(const ChatMediaWriter&) = delete;
  ChatMediaWriter& operator=(const ChatMediaWriter&) = delete;

  void write(std::string_view data);
  // Gives the file its stored name and returns the upload result.
  UploadResult finish();

 private:
  std::filesystem::path dir_;
  std::string original_name_;
  std::string mime_type_;
  MediaIdSource next_id_;
  std::unique_ptr<store::StagedFile> file_;
};

// The whole of a save at once (content in memory).
UploadResult save_chat_media_file(const std::filesystem::path& media_dir, std::string_view client_name,
                                  std::string_view content_type, std::string_view content);

}  // namespace tarnwell::chat

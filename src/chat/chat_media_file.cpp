/*
 * Takes an upload through three steps: the constructor checks the name and opens a staged file,
 * write passes content to it, and finish publishes it and fills in the result. Size, stored name,
 * URL and kind are known only in finish. save_chat_media_file runs all three for content already
 * in memory.
 */
#include "chat/chat_media_file.h"

#include <cerrno>
#include <climits>
#include <stdexcept>

#include "chat/chat_media_rules.h"
#include "core/app_log.h"
#include "core/random_id.h"
#include "core/text.h"
#include "core/text_codec.h"
#include "store/file_names.h"
#include "store/staged_file.h"

namespace tarnwell::chat {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {
// Bounds the retries in finish, so an id source that keeps returning taken ids ends in an error
// instead of an endless loop.
constexpr int MAX_NAME_DRAWS = 64;
constexpr std::size_t MAX_NAME_BYTES = NAME_MAX;
}  // namespace

ordered_json to_json(const UploadResult& r) {
  ordered_json out;
  out["name"] = r.name;
  out["original_name"] = r.original_name;
  out["url"] = r.url;
  out["mime_type"] = r.mime_type;
  out["size"] = r.size;
  out["media_type"] = r.media_type;
  return out;
}

void ensure_chat_media_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) core::print_line("Error creating chat media dir: " + ec.message());
}

ChatMediaWriter::ChatMediaWriter(const fs::path& media_dir, std::string_view client_name,
                                 std::string_view content_type, MediaIdSource next_id)
    : dir_(media_dir), next_id_(std::move(next_id)) {
  if (!next_id_) next_id_ = [] { return core::uuid4_hex().substr(0, 10); };
  // Either separator cuts the name, so "pics/a.png" and "pics\a.png" both leave "a.png", while
  // "pics/" leaves nothing and is refused.
  auto cut = client_name.find_last_of("/\\");
  original_name_ = std::string(cut == std::string_view::npos ? client_name : client_name.substr(cut + 1));
  if (original_name_.empty()) throw std::runtime_error("No file selected");
  ensure_chat_media_dir(dir_);
  mime_type_ = core::to_lower(core::trim_text(content_type));
  // This type matches none of the audio, video or image prefixes, so the kind is then decided by
  // the extension.
  if (mime_type_.empty()) mime_type_ = "text/plain";
  // A name the file system cannot hold is refused before any content is read.
  std::string probe = stored_media_name(original_name_, "0000000000");
  if (probe.find('\0') != std::string::npos) throw std::runtime_error("Invalid file name: it holds a NUL byte");
  // The probe's ten zeros take the place of the id, so its length equals the final one as long as
  // the source returns ten characters. With a limit of 255, the underscore and id leave 244 bytes
  // for base and extension.
  if (probe.size() > MAX_NAME_BYTES) throw store::SystemError("Cannot create " + probe, ENAMETOOLONG);
  file_ = std::make_unique<store::StagedFile>(dir_);
}

ChatMediaWriter::~ChatMediaWriter() = default;

void ChatMediaWriter::write(std::string_view data) { file_->write(data); }

UploadResult ChatMediaWriter::finish() {
  UploadResult result;
  result.size = file_->size();
  for (int draw = 0;; ++draw) {
    if (draw == MAX_NAME_DRAWS) throw store::SystemError("Cannot create a free media name", EEXIST);
    std::string name = stored_media_name(original_name_, next_id_());
    if (file_->publish_as(dir_ / name)) {
      result.name = std::move(name);
      break;
    }
  }
  result.original_name = original_name_;
  result.url = chat_media_url(result.name);
  result.mime_type = mime_type_;
  result.media_type = detect_chat_media_kind(result.name, mime_type_);
  return result;
}

UploadResult save_chat_media_file(const fs::path& media_dir, std::string_view client_name,
                                  std::string_view content_type, std::string_view content) {
  ChatMediaWriter writer(media_dir, client_name, content_type);
  writer.write(content);
  return writer.finish();
}

}  // namespace tarnwell::chat

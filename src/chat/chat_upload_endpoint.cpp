// POST /api/chat/upload: one multipart part named "file", streamed into the
// chat media folder as it arrives.
#include <memory>
#include <optional>

#include "chat/chat_endpoints.h"
#include "chat/chat_media_file.h"
#include "chat/chat_request.h"
#include "chat/chat_store.h"
#include "core/text_codec.h"
#include "store/multipart_parser.h"

namespace tarnwell::chat {

namespace {

// Upper bound of one read, so the read buffer keeps its size however large the upload is.
constexpr std::size_t BODY_BLOCK = 262144;

// Writes the first part named "file" through a ChatMediaWriter; later parts
// of that name and other fields are skipped.
class ChatUploadSink final : public store::MultipartSink {
 public:
  explicit ChatUploadSink(const std::filesystem::path& media_dir) : media_dir_(media_dir) {}

  void part_begin(const store::PartInfo& part) override {
    // Cleared for every part, so a skipped part, or one whose writer cannot be created, has its
    // data ignored by part_data.
    writing_ = false;
    if (part.name != "file" || seen_) return;
    // Set before the writer is created: a file part that fails there still counts as seen, and no
    // later part takes its place.
    seen_ = true;
    std::string name = core::utf8_replace_invalid(part.filename.value_or(""));
    try {
      writer_ = std::make_unique<ChatMediaWriter>(media_dir_, name, part.content_type);
      writing_ = true;
    } catch (const std::exception& e) {
      error_ = e.what();  // answered once the body is read
    }
  }

  void part_data(std::string_view data) override {
    if (writing_) writer_->write(data);
  }

  void part_end() override { writing_ = false; }

  bool seen() const { return seen_; }
  const std::optional<std::string>& error() const { return error_; }
  // Needs a part that was seen without an error; before that, or after a failed creation, the
  // pointer is null and must not be dereferenced.
  ChatMediaWriter& writer() { return *writer_; }

 private:
  std::filesystem::path media_dir_;
  bool seen_ = false;
  bool writing_ = false;
  std::optional<std::string> error_;
  std::unique_ptr<ChatMediaWriter> writer_;
};

}  // namespace

void handle_chat_upload(http::FileServerHandler& handler, ChatStore& chat_store) {
  answer_chat(handler, [&] {
    if (handler.content_length() == 0) {
      send_chat_error(handler, 400, "No file content provided");
      return;
    }
    auto boundary = store::multipart_boundary(handler.header("Content-Type"));
    if (!boundary) throw store::MultipartError("Invalid multipart body: no boundary in Content-Type");
    ChatUploadSink sink(chat_store.media_dir());
    store::MultipartParser parser(*boundary, sink);
    std::unique_ptr<char[]> block(new char[BODY_BLOCK]);
    while (handler.body_remaining() > 0) {
      std::size_t n = handler.read_body_some(block.get(), BODY_BLOCK);
      // Bytes are still due at this point, so a read of zero means no progress can be made, and
      // the loop would not end without the throw.
      if (n == 0) throw std::runtime_error("The connection closed before the body was complete");
      parser.feed(std::string_view(block.get(), n));
    }
    parser.finish();
    // The order of the checks matters: without a file part there is neither an error nor a writer,
    // and writer() may be used only once an error is ruled out. All of this waits for
    // parser.finish(), when the whole body has been fed.
    if (!sink.seen()) {
      send_chat_error(handler, 400, "file field is required");
      return;
    }
    if (sink.error()) throw std::runtime_error(*sink.error());
    UploadResult result = sink.writer().finish();
    handler.send_json(200, {{"success", true}, {"media", to_json(result)}});
  });
}

}  // namespace tarnwell::chat

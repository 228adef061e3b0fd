/*
 * Streams a multipart body into a ToolForm in blocks: the parser calls a sink at each part's
 * start, data and end. The sink writes file parts to new workspace files and gathers text parts in
 * memory, adding a part to the form only once it has ended. The accessors then read the form's
 * maps by name.
 */
#include "tools/tool_form.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "http/file_server_handler.h"
#include "store/multipart_parser.h"
#include "tools/tool_reply.h"
#include "tools/tool_workspace.h"

namespace tarnwell::tools {

namespace {

constexpr std::size_t BODY_BLOCK = 262144;

class FormSink : public store::MultipartSink {
 public:
  FormSink(ToolForm& form, ToolWorkspace& workspace) : form_(form), workspace_(workspace) {}
  ~FormSink() override { close_file(); }

  void part_begin(const store::PartInfo& part) override {
    // File and text parts share this count, and it is checked before a file is created for the
    // part.
    if (++parts_ > MAX_FORM_PARTS) throw bad_input("Too many form parts");
    name_ = part.name;
    // A filename makes the part a file even when it is empty, so a file input left blank becomes a
    // FilePart of size 0.
    is_file_ = part.filename.has_value();
    text_.clear();
    if (is_file_) {
      FilePart file;
      file.filename = *part.filename;
      file.path = workspace_.new_file("upload");
      // O_EXCL makes the open fail rather than overwrite an existing file.
      fd_ = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd_ < 0) throw ToolError(500, std::string("Cannot store the upload: ") + std::strerror(errno));
      // Assigning a fresh FilePart also puts the size back to 0 for the new part.
      current_ = std::move(file);
    }
  }

  void part_data(std::string_view data) override {
    if (!is_file_) {
      if (text_.size() + data.size() > MAX_TEXT_FIELD_BYTES) throw bad_input("Form field too large: " + name_);
      text_.append(data);
      return;
    }
    // write() may take fewer bytes than offered, so the loop drops what was written and goes on
    // with the rest.
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw ToolError(500, std::string("Cannot store the upload: ") + std::strerror(errno));
      data.remove_prefix(static_cast<std::size_t>(n));
      current_.size += static_cast<std::uint64_t>(n);
    }
  }

  void part_end() override {
    if (is_file_) {
      close_file();
      form_.files[name_].push_back(std::move(current_));
    } else {
      form_.fields[name_].push_back(std::move(text_));
    }
    text_.clear();
  }

 private:
  void close_file() {
    // The destructor calls this too, for a part cut short by an exception; the -1 prevents a
    // second close.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  ToolForm& form_;
  ToolWorkspace& workspace_;
  std::size_t parts_ = 0;
  std::string name_;
  bool is_file_ = false;
  std::string text_;
  FilePart current_;
  int fd_ = -1;
};

}  // namespace

std::optional<std::string> ToolForm::first_value(std::string_view name) const {
  auto it = fields.find(name);
  // A blank field still counts as present and gives "", not nullopt.
  if (it == fields.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

std::string ToolForm::first_value(std::string_view name, std::string_view fallback) const {
  return first_value(name).value_or(std::string(fallback));
}

const std::vector<FilePart>& ToolForm::file_parts(std::string_view name) const {
  // Static, so the returned reference outlives the call.
  static const std::vector<FilePart> NONE;
  auto it = files.find(name);
  return it == files.end() ? NONE : it->second;
}

ToolForm parse_tool_multipart_form(http::FileServerHandler& handler, ToolWorkspace& workspace) {
  if (handler.content_length() == 0) throw bad_input("No file content provided");
  auto boundary = store::multipart_boundary(handler.header("Content-Type"));
  if (!boundary) throw bad_input("Expected a multipart/form-data body");
  ToolForm form;
  FormSink sink(form, workspace);
  try {
    store::MultipartParser parser(*boundary, sink);
    auto block = std::make_unique<char[]>(BODY_BLOCK);
    while (handler.body_remaining() > 0) {
      std::size_t n = handler.read_body_some(block.get(), BODY_BLOCK);
      // Bytes are still due here, so going on after an empty read could loop for ever.
      if (n == 0) throw bad_input("Request body ended early");
      parser.feed(std::string_view(block.get(), n));
    }
    parser.finish();
  } catch (const store::MultipartError& e) {
    throw bad_input(std::string("Invalid form data: ") + e.what());
  }
  return form;
}

const std::filesystem::path& extract_field_bytes(const FilePart& part) {
  if (part.size == 0) throw bad_input("Uploaded file is empty");
  return part.path;
}

}  // namespace tarnwell::tools

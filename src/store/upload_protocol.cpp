// POST /upload: whole files in a multipart/form-data body, or one chunk of a
// large file per request, joined when the last chunk arrives.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <memory>
#include <set>
#include <vector>

#include <openssl/evp.h>

#include "access/session_tracker.h"
#include "core/app_log.h"
#include "core/text.h"
#include "core/text_codec.h"
#include "http/file_server_handler.h"
#include "http/url_codec.h"
#include "store/file_names.h"
#include "store/multipart_parser.h"
#include "store/size_format.h"
#include "store/staged_file.h"
#include "store/upload_manager.h"

namespace tarnwell::store {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::size_t BODY_BLOCK = 262144;
constexpr std::size_t MAX_LISTED_MISSING = 1000;

// A request failure whose status and text go straight into the JSON reply.
struct Refused : std::runtime_error {
  Refused(int status, const std::string& text) : std::runtime_error(text), status(status) {}
  int status;
};

std::uint64_t whole_number(const std::string& header, const std::string& value) {
  auto text = core::trim(value);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    throw std::runtime_error(header + " is not a whole number: '" + value + "'");
  return n;
}

std::string md5_hex16(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < 8 && i < size; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 15];
  }
  return out;
}

std::string seconds_text() {
  // Seconds with their fraction, as the id is made from text.
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", now);
  return text;
}

// Reads exactly the declared body in blocks and hands each block on.
template <typename Sink>
void read_body_blocks(http::FileServerHandler& handler, Sink&& sink) {
  std::unique_ptr<char[]> block(new char[BODY_BLOCK]);
  while (handler.body_remaining() > 0) {
    std::size_t n = handler.read_body_some(block.get(), BODY_BLOCK);
    if (n == 0) throw std::runtime_error("The connection closed before the body was complete");
    sink(std::string_view(block.get(), n));
  }
}

std::string missing_list(const std::vector<std::uint64_t>& missing, std::uint64_t more) {
  std::string text = "[";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(missing[i]);
  }
  if (more) text += ", ... " + std::to_string(more) + " more";
  return text + "]";
}

}  // namespace

void UploadManager::_send_json_response(http::FileServerHandler& handler, int status,
                                        const ordered_json& data) const {
  handler.send_json(status, data);
}

bool UploadManager::handle_upload(http::FileServerHandler& handler, const access::SessionTracker& sessions) {
  try {
    auto [allowed, reason] = sessions.can_upload(handler.get_effective_client_ip(), handler.user_agent());
    if (!allowed) {
      _send_json_response(handler, 403, {{"success", false}, {"error", reason}});
      return false;
    }
    if (handler.head().headers.find("X-Chunk-Index")) return _handle_chunked_upload(handler);
    return _handle_normal_upload(handler);
  } catch (const std::exception& e) {
    core::print_line(std::string("❌ Upload error: ") + e.what());
    if (!handler.head_sent()) handler.send_error(500, e.what());
    return false;
  }
}

// ---- chunks --------------------------------------------------------------------

bool UploadManager::_handle_chunked_upload(http::FileServerHandler& handler) {
  try {
    std::uint64_t index = whole_number("X-Chunk-Index", handler.header("X-Chunk-Index"));
    auto total_header = handler.head().headers.find("X-Total-Chunks");
    std::uint64_t total = total_header ? whole_number("X-Total-Chunks", std::string(*total_header)) : 1;
    auto name_header = handler.head().headers.find("X-Filename");
    std::string requested = name_header ? core::utf8_replace_invalid(http::percent_decode(*name_header)) : "unknown";
    auto filename = plain_file_name(requested);
    if (!filename) throw Refused(400, "Invalid filename");

    std::string file_id = handler.header("X-File-Id");
    if (file_id.empty()) file_id = md5_hex16(*filename + "_" + seconds_text());
    if (file_id.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
      throw Refused(400, "Invalid file id: it must not contain path separators");

    if (verbose_chunk_logs_)
      core::print_line("📦 Chunk " + std::to_string(index + 1) + "/" + std::to_string(total) + " for: " + *filename +
                       " (ID: " + file_id + ")");

    if (handler.content_length() > 2 * chunk_size_)
      throw Refused(413, "Chunk too large. Max: " + format_size(2 * chunk_size_));

    // The chunk is written under a temporary name and renamed when complete,
    // so a connection that breaks off never leaves a short chunk to be joined.
    fs::path folder = temp_dir_ / ("chunk_" + file_id);
    fs::create_directories(folder);
    std::string chunk_name = "chunk_" + std::to_string(index);
    std::string pattern = (folder / ("." + chunk_name + ".XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throw SystemError("Cannot create " + chunk_name, errno);
    std::uint64_t written = 0;
    try {
      read_body_blocks(handler, [&](std::string_view block) {
        write_all_fd(fd, block, "Cannot write chunk");
        written += block.size();
      });
      ::fchmod(fd, 0644);
      if (::close(fd) != 0) {
        fd = -1;
        throw SystemError("Cannot write chunk", errno);
      }
      fd = -1;
      if (::rename(pattern.c_str(), (folder / chunk_name).c_str()) != 0)
        throw SystemError("Cannot store " + chunk_name, errno);
    } catch (...) {
      if (fd >= 0) ::close(fd);
      ::unlink(pattern.c_str());
      throw;
    }
    if (verbose_chunk_logs_)
      core::print_line("   ✅ Chunk " + std::to_string(index) + " saved (" + format_size(written) + ")");

    if (total > 0 && index == total - 1) {
      if (verbose_chunk_logs_) core::print_line("🔧 Reassembling file: " + *filename);
      return _reassemble_file(file_id, *filename, total, handler);
    }
    ordered_json reply;
    reply["success"] = true;
    reply["chunk"] = index;
    reply["file_id"] = file_id;
    reply["message"] = "Chunk " + std::to_string(index + 1) + "/" + std::to_string(total) + " received";
    _send_json_response(handler, 200, reply);
    return true;
  } catch (const Refused& e) {
    _send_json_response(handler, e.status, {{"success", false}, {"error", e.what()}});
    return false;
  } catch (const std::exception& e) {
    core::print_line(std::string("❌ Chunked upload error: ") + e.what());
    if (!handler.head_sent()) _send_json_response(handler, 500, {{"success", false}, {"error", e.what()}});
    return false;
  }
}

bool UploadManager::_reassemble_file(const std::string& file_id, const std::string& filename,
                                     std::uint64_t total_chunks, http::FileServerHandler& handler) {
  fs::path folder = temp_dir_ / ("chunk_" + file_id);
  // Which chunks are there: one pass over the folder, not one lookup per index.
  std::vector<bool> present(total_chunks, false);
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (struct dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name.substr(0, 6) != "chunk_" || name.size() == 6) continue;
      auto digits = name.substr(6);
      if (digits.size() > 1 && digits.front() == '0') continue;
      std::uint64_t i = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
      if (ec == std::errc() && end == digits.data() + digits.size() && i < total_chunks) present[i] = true;
    }
    ::closedir(dir);
  }
  std::vector<std::uint64_t> missing;
  std::uint64_t more = 0;
  for (std::uint64_t i = 0; i < total_chunks; ++i) {
    if (present[i]) continue;
    if (missing.size() < MAX_LISTED_MISSING)
      missing.push_back(i);
    else
      ++more;
  }
  if (!missing.empty()) {
    std::string list = missing_list(missing, more);
    core::print_line("❌ Missing chunks: " + list);
    _send_json_response(handler, 400, {{"success", false}, {"error", "Missing chunks: " + list}});
    return false;
  }

  try {
    // The file is put together in the staging folder and appears in the
    // shared folder, under its free name, only once it is whole.
    StagedFile joined(temp_dir_);
    for (std::uint64_t i = 0; i < total_chunks; ++i) {
      fs::path chunk = folder / ("chunk_" + std::to_string(i));
      joined.append_file(chunk);
      ::unlink(chunk.c_str());
      if (verbose_chunk_logs_ && i % 10 == 0)
        core::print_line("   📊 Progress: " + std::to_string(i + 1) + "/" + std::to_string(total_chunks) + " chunks");
    }
    std::uint64_t size = joined.size();
    std::string final_name = joined.publish(upload_dir_, filename);
    if (verbose_chunk_logs_) core::print_line("   📝 Writing to: " + final_name);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    core::print_line("✅ File complete: " + final_name + " (" + format_size(size) + ")");
    ordered_json reply;
    reply["success"] = true;
    reply["complete"] = true;
    reply["filename"] = final_name;
    reply["size"] = size;
    reply["size_human"] = format_size(size);
    _send_json_response(handler, 200, reply);
    return true;
  } catch (const std::exception& e) {
    core::print_line(std::string("❌ Reassembly error: ") + e.what());
    // The chunks joined so far are gone; the rest cannot make a file any more.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    _send_json_response(handler, 500,
                        {{"success", false}, {"error", std::string("Failed to reassemble file: ") + e.what()}});
    return false;
  }
}

// ---- whole files ----------------------------------------------------------------

namespace {

// Streams every part named "file" with a file name into its own staged file.
class UploadSink final : public MultipartSink {
 public:
  struct Part {
    std::string requested;             // the disposition's file name
    std::optional<std::string> plain;  // reduced to a plain name
    std::unique_ptr<StagedFile> file;  // null when skipped
    std::uint64_t size = 0;
  };

  UploadSink(const fs::path& temp_dir, std::uint64_t max_size) : temp_dir_(temp_dir), max_size_(max_size) {}

  void part_begin(const PartInfo& info) override {
    current_ = nullptr;
    if (info.name != "file" || !info.filename || info.filename->empty()) return;
    auto& part = parts_.emplace_back();
    part.requested = core::utf8_replace_invalid(*info.filename);
    part.plain = plain_file_name(part.requested);
    if (part.plain) part.file = std::make_unique<StagedFile>(temp_dir_);
    current_ = &part;
  }

  void part_data(std::string_view data) override {
    if (!current_) return;
    current_->size += data.size();
    if (!current_->file) return;
    if (current_->size > max_size_) {
      current_->file.reset();  // too large: kept out, reported when saving
      return;
    }
    current_->file->write(data);
  }

  void part_end() override { current_ = nullptr; }

  std::vector<Part>& parts() { return parts_; }

 private:
  fs::path temp_dir_;
  std::uint64_t max_size_;
  std::vector<Part> parts_;
  Part* current_ = nullptr;
};

}  // namespace

bool UploadManager::_handle_normal_upload(http::FileServerHandler& handler) {
  try {
    std::uint64_t length = handler.content_length();
    if (length > max_file_size_) {
      _send_json_response(handler, 413,
                          {{"success", false}, {"error", "File too large. Maximum: " + format_size(max_file_size_)}});
      return false;
    }
    if (length > LARGE_UPLOAD_WARNING)
      core::print_line("⚠️ Large file detected (" + format_size(length) + "). Consider using chunked upload.");

    UploadSink sink(temp_dir_, max_file_size_);
    if (length > 0) {
      auto boundary = multipart_boundary(handler.header("Content-Type"));
      if (!boundary) throw MultipartError("Invalid multipart body: no boundary in Content-Type");
      MultipartParser parser(*boundary, sink);
      read_body_blocks(handler, [&](std::string_view block) { parser.feed(block); });
      parser.finish();
    }

    // Only a body read whole and well-formed puts files into the folder.
    ordered_json files = ordered_json::array();
    for (auto& part : sink.parts()) {
      if (!part.plain) continue;
      if (part.size > max_file_size_) {
        core::print_line("❌ File too large: " + *part.plain + " (" + format_size(part.size) + ")");
        continue;
      }
      try {
        std::string final_name = part.file->publish(upload_dir_, *part.plain);
        ordered_json record;
        record["filename"] = final_name;
        record["size"] = part.size;
        record["size_human"] = format_size(part.size);
        record["path"] = (upload_dir_ / final_name).string();
        files.push_back(std::move(record));
      } catch (const std::exception& e) {
        core::print_line(std::string("❌ Error saving file: ") + e.what());
      }
    }
    if (files.empty()) {
      _send_json_response(handler, 400, {{"success", false}, {"error", "No files uploaded"}});
      return false;
    }
    ordered_json reply;
    reply["success"] = true;
    reply["count"] = files.size();
    reply["files"] = std::move(files);
    _send_json_response(handler, 200, reply);
    return true;
  } catch (const std::exception& e) {
    core::print_line(std::string("❌ Normal upload error: ") + e.what());
    if (!handler.head_sent()) _send_json_response(handler, 500, {{"success", false}, {"error", e.what()}});
    return false;
  }
}

}  // namespace tarnwell::store

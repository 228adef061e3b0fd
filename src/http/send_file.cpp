// Streaming a file as a download: the kernel copies it to the socket in blocks
// of 256 KiB; nothing is read into memory. A request for one byte range gets
// that span alone (206), so media can seek and downloads can resume.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>

#include "core/app_log.h"
#include "core/text.h"
#include "http/content_disposition.h"
#include "http/file_server_handler.h"
#include "http/http_status.h"
#include "http/mime_types.h"
#include "http/peer_gone.h"

namespace tarnwell::http {

namespace {
constexpr std::uint64_t BLOCK_SIZE = 262144;

// A "Range: bytes=..." request for one span of a file of `size` bytes.
struct ByteRange {
  enum class Kind { whole, span, unsatisfiable } kind = Kind::whole;
  std::uint64_t first = 0, last = 0;  // inclusive
};

bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || text.size() > 19) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// Forms a-b, a- and -n. Anything else, several spans included, is ignored and
// the whole file is sent, as a server may.
ByteRange parse_range(std::string_view header, std::uint64_t size) {
  ByteRange range;
  header = core::trim(header);
  if (header.substr(0, 6) != "bytes=") return range;
  std::string_view ranges = core::trim(header.substr(6));
  auto dash = ranges.find('-');
  if (dash == std::string_view::npos || ranges.find(',') != std::string_view::npos) return range;
  std::string_view a = core::trim(ranges.substr(0, dash)), b = core::trim(ranges.substr(dash + 1));
  std::uint64_t first = 0, last = 0;
  if (a.empty()) {
    if (!parse_number(b, last)) return range;
    if (last == 0 || size == 0) return {ByteRange::Kind::unsatisfiable};
    range.first = last >= size ? 0 : size - last;
    range.last = size - 1;
  } else {
    if (!parse_number(a, first)) return range;
    if (b.empty()) {
      last = size ? size - 1 : 0;
    } else if (!parse_number(b, last) || last < first) {
      return range;
    }
    if (first >= size) return {ByteRange::Kind::unsatisfiable};
    range.first = first;
    range.last = std::min(last, size - 1);
  }
  range.kind = ByteRange::Kind::span;
  return range;
}

struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

void FileServerHandler::write_file_body(int fd, std::uint64_t offset, std::uint64_t end) {
  flush_head();
  while (offset < end) {
    std::uint64_t sent = transport_.send_file_range(fd, offset, std::min(BLOCK_SIZE, end - offset));
    if (sent == 0) throw std::runtime_error("the file ended early");
    offset += sent;
  }
}

void FileServerHandler::send_file(const std::filesystem::path& file) {
  FileDescriptor in;
  struct stat st {};
  in.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int code = in.fd < 0 ? errno : (S_ISREG(st.st_mode) ? errno : EISDIR);
    std::string error = "[Errno " + std::to_string(code) + "] " + std::strerror(code) + ": '" + file.string() + "'";
    core::print_line("Download error: " + core::escape_control(error));
    send_error(500, error);
    return;
  }
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  std::string name = file.filename().string();
  HeaderList headers = {{"Content-type", std::string(content_type_for_extension(file.extension().string()))},
                        {"Content-length", std::to_string(size)},
                        {"Content-Disposition", attachment_disposition(name)}};
  // Seeking players and resumed downloads ask for one span of the file.
  std::uint64_t offset = 0, end = size;
  if (auto requested = head_.headers.find("Range")) {
    ByteRange range = parse_range(*requested, size);
    if (range.kind == ByteRange::Kind::unsatisfiable) {
      send_head(416, reason_phrase(416),
                {{"Content-Range", "bytes */" + std::to_string(size)}, {"Content-Length", "0"}});
      return;
    }
    if (range.kind == ByteRange::Kind::span) {
      offset = range.first;
      end = range.last + 1;
      headers[1].second = std::to_string(end - offset);
      headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                std::to_string(range.last) + "/" + std::to_string(size));
      headers.emplace_back("Accept-Ranges", "bytes");
      send_head(206, reason_phrase(206), headers);
    }
  }
  if (!head_sent()) send_head(200, "OK", headers);
  try {
    write_file_body(in.fd, offset, end);
  } catch (const std::exception& e) {
    // The head is out: all that is left is to end the response by closing.
    // A client that went away (a player seeking, a cancelled download) is
    // not an error.
    if (!peer_left(e)) core::print_line(std::string("Download error: ") + core::escape_control(e.what()));
  }
}

}  // namespace tarnwell::http

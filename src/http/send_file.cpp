// Streaming a file as a download: the kernel copies it to the socket in blocks
// of 256 KiB; nothing is read into memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/app_log.h"
#include "http/file_server_handler.h"
#include "http/mime_types.h"
#include "http/url_codec.h"

namespace tarnwell::http {

namespace {
constexpr std::uint64_t BLOCK_SIZE = 262144;

struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

void FileServerHandler::send_file(const std::filesystem::path& file) {
  FileDescriptor in;
  struct stat st {};
  in.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int code = in.fd < 0 ? errno : (S_ISREG(st.st_mode) ? errno : EISDIR);
    std::string error = "[Errno " + std::to_string(code) + "] " + std::strerror(code) + ": '" + file.string() + "'";
    app::print_line("Download error: " + error);
    send_error(500, error);
    return;
  }
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  std::string name = file.filename().string();
  send_head(200, "OK",
            {{"Content-type", std::string(content_type_for_extension(file.extension().string()))},
             {"Content-length", std::to_string(size)},
             {"Content-Disposition", "attachment; filename=\"" + percent_encode(name) + "\""}});
  try {
    std::uint64_t offset = 0;
    while (offset < size) {
      std::uint64_t sent = transport_.send_file_range(in.fd, offset, std::min(BLOCK_SIZE, size - offset));
      if (sent == 0) throw std::runtime_error("file ended early: " + file.string());
      offset += sent;
    }
  } catch (const std::exception& e) {
    // The head is out: all that is left is to end the response by closing.
    app::print_line(std::string("Download error: ") + e.what());
  }
}

}  // namespace tarnwell::http

#include "tools/tool_reply.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/app_log.h"
#include "core/text.h"
#include "http/content_disposition.h"
#include "http/file_server_handler.h"
#include "http/http_status.h"
#include "http/peer_gone.h"

namespace tarnwell::tools {

void send_tool_json_error(http::FileServerHandler& handler, std::string_view message, int status) {
  handler.send_json(status, {{"success", false}, {"error", std::string(message)}});
}

std::string encode_download_name(std::string_view name) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  // Read as unsigned so that bytes from 0x80 up index HEX correctly: 0xC3 gives 12 and 3, written
  // as %C3.
  for (unsigned char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

void send_tool_download(http::FileServerHandler& handler, const std::filesystem::path& file,
                        std::string_view download_name, std::string_view content_type) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    int code = errno;
    if (fd >= 0) ::close(fd);
    throw ToolError(500, std::string("Cannot open the result: ") + std::strerror(code));
  }
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  handler.send_head(200, "OK",
                    {{"Content-type", std::string(content_type)},
                     {"Content-Length", std::to_string(size)},
                     {"Content-Disposition", http::attachment_disposition(download_name)}});
  try {
    handler.write_file_body(fd, 0, size);
  } catch (const std::exception& e) {
    // The head is out; closing the connection is all that is left. A client
    // that went away is not an error.
    if (!http::peer_left(e)) core::print_line(std::string("Tool download error: ") + core::escape_control(e.what()));
  }
  ::close(fd);
}

void release_tool_memory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

void answer_tool_failure(http::FileServerHandler& handler, std::exception_ptr failure) {
  int status = 500;
  std::string message;
  // The specific types must come before std::exception, or a ToolError would lose its own status
  // and be answered as 500.
  try {
    std::rethrow_exception(failure);
  } catch (const ToolError& e) {
    status = e.status;
    message = e.what();
  } catch (const http::BadBody& e) {
    status = 400;
    message = e.what();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unexpected failure";
  }
  // Failures below 500 are the client's input and stay out of the log.
  if (status >= 500) core::print_line("Tool error: " + core::escape_control(message));
  // A failure after the head went out can only end the connection.
  if (!handler.head_sent()) send_tool_json_error(handler, message, status);
}

}  // namespace tarnwell::tools

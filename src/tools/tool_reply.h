#pragma once
// The two answers of every server tool: the error reply (JSON, no length) and
// the download of a result file with its percent-encoded name.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::tools {

// A tool failure with the status it is answered with: 400 for bad input, 500
// for anything else (a library or file-system failure).
struct ToolError : std::runtime_error {
  ToolError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

inline ToolError bad_input(const std::string& message) { return ToolError(400, message); }

// {"success": false, "error": message} with Content-type application/json.
void send_tool_json_error(http::FileServerHandler& handler, std::string_view message, int status = 400);

// Letters, digits and "-._~/" stay; every other byte becomes %XX.
std::string encode_download_name(std::string_view name);

// Sends `file` with its length, `content_type` and the attachment name.
void send_tool_download(http::FileServerHandler& handler, const std::filesystem::path& file,
                        std::string_view download_name, std::string_view content_type);

// Runs `work`, answering a ToolError, or any other exception as a 500, with
// the error reply. `work` sends the download itself.
template <typename Work>
void run_tool(http::FileServerHandler& handler, Work&& work);

void answer_tool_failure(http::FileServerHandler& handler, std::exception_ptr failure);

// Gives the memory a tool's large buffers have freed back to the system: the
// C library otherwise keeps it in the handler thread's heap, and each handler
// thread has a heap of its own.
void release_tool_memory();

template <typename Work>
void run_tool(http::FileServerHandler& handler, Work&& work) {
  try {
    work();
  } catch (...) {
    answer_tool_failure(handler, std::current_exception());
  }
  release_tool_memory();
}

}  // namespace tarnwell::tools

/*
 * Ties a private temporary folder to the lifetime of one object.
 */
#include "tools/tool_workspace.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include "core/app_log.h"
#include "tools/tool_reply.h"

namespace tarnwell::tools {

namespace fs = std::filesystem;

ToolWorkspace::ToolWorkspace(const fs::path& root, std::string_view prefix) {
  fs::path base = root.empty() ? fs::temp_directory_path() : root;
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the X's inside pattern itself, so path_ can only be taken afterwards.
  if (!::mkdtemp(pattern.data()))  // mode 0700
    throw ToolError(500, "Cannot create a working folder: " + std::system_category().message(errno));
  path_ = pattern;
}

ToolWorkspace::~ToolWorkspace() {
  // The error_code form keeps the destructor from throwing; a failed removal is only logged.
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (ec) core::print_line("Could not remove tool folder " + path_.string() + ": " + ec.message());
}

// Only names the path and creates nothing; the counter keeps equal suffixes apart.
fs::path ToolWorkspace::new_file(std::string_view suffix) {
  return path_ / (std::to_string(++counter_) + "_" + std::string(suffix));
}

}  // namespace tarnwell::tools

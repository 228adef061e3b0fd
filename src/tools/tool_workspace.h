#pragma once
// The working folder of one tool request: uploads are spooled into it, results
// are written there, and it goes with everything in it when the request ends.
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwell::tools {

class ToolWorkspace {
 public:
  // A new private folder "{prefix}XXXXXX" under `root` (the system's
  // temporary folder when empty).
  explicit ToolWorkspace(const std::filesystem::path& root, std::string_view prefix = "tarnwell_tool_");
  ~ToolWorkspace();
  ToolWorkspace(const ToolWorkspace&) = delete;
  ToolWorkspace& operator=(const ToolWorkspace&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A fresh path inside the folder: "{n}_{suffix}".
  std::filesystem::path new_file(std::string_view suffix);

 private:
  std::filesystem::path path_;
  int counter_ = 0;
};

}  // namespace tarnwell::tools

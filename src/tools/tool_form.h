#pragma once
// The multipart form of a tool request. File parts are spooled into the
// request's working folder as they arrive; text fields stay in memory. Nothing
// of the body is held whole.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::tools {

class ToolWorkspace;

struct FilePart {
  std::string filename;  // as the browser sent it, possibly empty
  std::filesystem::path path;
  std::uint64_t size = 0;
};

struct ToolForm {
  std::map<std::string, std::vector<std::string>, std::less<>> fields;  // blank values kept
  std::map<std::string, std::vector<FilePart>, std::less<>> files;      // in the order received

  // The value of the name's first occurrence, or nullopt.
  std::optional<std::string> first_value(std::string_view name) const;
  std::string first_value(std::string_view name, std::string_view fallback) const;
  // The file parts of a name (empty when none).
  const std::vector<FilePart>& file_parts(std::string_view name) const;
};

inline constexpr std::size_t MAX_TEXT_FIELD_BYTES = 1 << 20;
inline constexpr std::size_t MAX_FORM_PARTS = 10000;

// Reads the whole body. Bad input: "No file content provided" (no or empty
// body), a body that is not multipart/form-data or breaks the format, a text
// field over MAX_TEXT_FIELD_BYTES, more than MAX_FORM_PARTS parts.
ToolForm parse_tool_multipart_form(http::FileServerHandler& handler, ToolWorkspace& workspace);

// The part's content, checked: an empty part fails with "Uploaded file is empty".
const std::filesystem::path& extract_field_bytes(const FilePart& part);

}  // namespace tarnwell::tools

#pragma once
// The JSON body of a tool request, read as it streams in. Strings longer than
// SPOOL_THRESHOLD (the files, as data URLs) are written to files in the
// request's working folder and stand in the parsed value as markers; the rest
// is parsed as usual. So memory stays bounded whatever the body's size.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::tools {

class ToolWorkspace;

inline constexpr std::size_t SPOOL_THRESHOLD = 64 * 1024;
// The body without its spooled strings may not grow past this.
inline constexpr std::size_t MAX_JSON_SKELETON = 8 * 1024 * 1024;

struct SpooledString {
  std::filesystem::path file;  // the string's characters as UTF-8
  std::uint64_t size = 0;
};

class JsonBody {
 public:
  nlohmann::json value;  // an empty body is {}

  // The spooled string a string value stands for, or nullptr.
  const SpooledString* spooled(const nlohmann::json& v) const;

 private:
  friend class JsonSpooler;
  std::string marker_prefix_;  // unguessable: a client cannot forge a marker
  std::vector<SpooledString> strings_;
};

// A body that is not JSON fails with a ToolError of `syntax_status` carrying
// the parser's message; a body whose non-spooled part is over
// MAX_JSON_SKELETON fails with 413, one nested deeper than
// http::MAX_JSON_DEPTH with 400 and http::INVALID_JSON_BODY.
JsonBody read_tool_json_body(http::FileServerHandler& handler, ToolWorkspace& workspace, int syntax_status);

// The same from text already in memory (used by the tests and fuzzers).
JsonBody parse_tool_json(std::string_view body, ToolWorkspace& workspace, int syntax_status);

}  // namespace tarnwell::tools

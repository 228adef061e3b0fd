/*
 * Finds the FFmpeg program, runs it as a child process and turns the outcome into a value or a
 * ToolError. run_ffmpeg and ffmpeg_probe_video_size both put the program's path first in the
 * argument list, hold a heavy child slot just while the child runs, and report a time-out as a
 * 500. They differ in what counts as success: run_ffmpeg needs exit status 0 and an output file,
 * the probe needs a size in the printed text. run_ffmpeg adds no input guard of its own, so its
 * caller must put those options into the arguments.
 */
#include "tools/ffmpeg.h"

#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <system_error>

#include "core/text.h"
#include "tools/child_process.h"
#include "tools/tool_reply.h"

namespace tarnwell::tools {

namespace fs = std::filesystem;

namespace {

// The error_code overload turns a missing or unreadable path into false instead of an exception.
// Links are followed, so a link to a regular file counts; execute permission is not looked at
// here.
bool is_program(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

// `ffmpeg` in the folders of PATH; empty entries (the current folder) are skipped.
fs::path on_search_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view rest = path;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    // Without a colon the count is npos, so the whole remainder is the last folder.
    std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // Relative folders are passed over as well, so the result does not depend on the current
    // folder: "/usr/bin::bin:/opt/x" tries /usr/bin and /opt/x.
    if (dir.empty() || dir.front() != '/') continue;
    fs::path candidate = fs::path(dir) / name;
    if (is_program(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Whole seconds read as such, 30000 as "30 seconds"; anything finer keeps its milliseconds, 1500
// as "1500 ms".
std::string seconds_text(std::chrono::milliseconds time) {
  auto ms = time.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
  return std::to_string(ms) + " ms";
}

}  // namespace

fs::path get_ffmpeg_executable() {
  // A variable that names no regular file is no error: the search goes on with PATH.
  if (const char* named = std::getenv("FFMPEG_BINARY"); named && is_program(named)) return named;
  if (fs::path found = on_search_path("ffmpeg"); !found.empty()) return found;
#ifdef _WIN32
  for (const char* path : {"C:\\ffmpeg\\bin\\ffmpeg.exe", "C:\\Program Files\\ffmpeg\\bin\\ffmpeg.exe",
                           "C:\\Program Files (x86)\\ffmpeg\\bin\\ffmpeg.exe"})
    if (is_program(path)) return path;
#endif
  throw bad_input(
      "FFmpeg not found. Install FFmpeg and add it to PATH, or set the environment variable FFMPEG_BINARY to the "
      "full path of ffmpeg.exe.");
}

// FFmpeg applies these options to the next input on its command line, so they must stand before
// that input's "-i".
std::vector<std::string> ffmpeg_input_guard(std::string_view formats) {
  return {"-protocol_whitelist", "file", "-format_whitelist", std::string(formats)};
}

void run_ffmpeg(const fs::path& ffmpeg, const std::vector<std::string>& arguments, const fs::path& output,
                std::chrono::milliseconds time_out, std::string_view fallback) {
  std::vector<std::string> argv{ffmpeg.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // The result lives outside the braces so that the slot is given back as soon as the child ends,
  // before its text is examined.
  ChildResult result;
  {
    ChildSlot slot(heavy_child_slots());
    result = run_child(argv, time_out);
  }
  // Tested before the exit status, so that a slow run is a 500 and not blamed on the input.
  if (result.timed_out) throw ToolError(500, "FFmpeg command timed out after " + seconds_text(time_out));
  std::error_code ec;
  if (result.exit_status != 0 || !fs::is_regular_file(output, ec)) {
    std::string text(core::trim(result.err));
    if (text.empty()) text = core::trim(result.out);
    if (text.empty()) text = fallback;
    throw bad_input(text);
  }
}

std::optional<std::pair<int, int>> parse_video_size(std::string_view description) {
  // A video stream's line: "Stream #0:0", an optional stream id "[0x1]" and
  // tag "(und)", ": Video: ", then " {w}x{h}" somewhere after it.
  static const std::regex STREAM(R"(Stream #\d:\d(\[0x[0-9a-fA-F]+\])?(\([^)]*\))?: Video:\s)");
  // The whitespace and the two digits before the x keep a codec tag such as " 0x31637661" from
  // being read as a size.
  static const std::regex STREAM_SIZE(R"(\s(\d{2,5})x(\d{2,5}))");
  static const std::regex ANY_VIDEO("Video:");
  // The look-ahead leaves the character after a pair unread, so that it can also stand before the
  // next pair.
  static const std::regex LOOSE_SIZE(R"((?:^|[^A-Za-z0-9_])(\d{3,5})x(\d{3,5})(?=$|[^A-Za-z0-9_]))");

  std::vector<std::string_view> lines;
  // Carriage returns split lines too; a "\r\n" merely adds an empty line, which matches nothing.
  // An empty description gives one empty line.
  for (std::size_t start = 0; start <= description.size();) {
    auto end = description.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = description.size();
    lines.push_back(description.substr(start, end - start));
    start = end + 1;
  }
  // The last pair in the text wins: "1280x720, 640x360" gives 640 by 360. The patterns allow at
  // most five digits, so stoi cannot overflow. A zero side gives nullopt even if an earlier pair
  // was usable, and the caller moves on to the next line.
  auto last_pair = [](std::string_view rest, const std::regex& pattern) -> std::optional<std::pair<int, int>> {
    std::optional<std::pair<int, int>> found;
    std::string text(rest);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
      found = std::pair{std::stoi((*it)[1]), std::stoi((*it)[2])};
    // "0x0" (or "00x48") describes no picture to work on.
    if (found && (found->first == 0 || found->second == 0)) return std::nullopt;
    return found;
  };
  for (auto line : lines) {
    std::string text(line);
    std::smatch match;
    if (!std::regex_search(text, match, STREAM)) continue;
    // The last character of the match is the whitespace the size may begin with.
    auto from = static_cast<std::size_t>(match.position(0) + match.length(0) - 1);
    if (auto size = last_pair(line.substr(from), STREAM_SIZE)) return size;
  }
  // Second chance, reached when no line passed the strict form. "Stream #0:10: Video: h264,
  // 1920x1080" lands here because the strict pattern takes one digit for each index. Three digits
  // a side are required, so 48x48 can be found by the first pass alone.
  for (auto line : lines) {
    std::string text(line);
    std::smatch match;
    if (!std::regex_search(text, match, ANY_VIDEO)) continue;
    auto from = static_cast<std::size_t>(match.position(0) + match.length(0));
    // The character before the rest still counts as the pair's neighbour.
    if (auto size = last_pair(line.substr(from - 1), LOOSE_SIZE)) return size;
  }
  return std::nullopt;
}

std::pair<int, int> ffmpeg_probe_video_size(const fs::path& ffmpeg, const fs::path& file, std::string_view formats,
                                            std::chrono::milliseconds time_out) {
  std::vector<std::string> argv{ffmpeg.string(), "-hide_banner"};
  for (auto& option : ffmpeg_input_guard(formats)) argv.push_back(option);
  argv.insert(argv.end(), {"-i", file.string()});
  ChildResult result;
  {
    ChildSlot slot(heavy_child_slots());
    result = run_child(argv, time_out);
  }
  if (result.timed_out) throw ToolError(500, "FFmpeg command timed out after " + seconds_text(time_out));
  // The line break keeps the last line of the error text from running into the first line of the
  // output.
  if (auto size = parse_video_size(result.err + "\n" + result.out)) return *size;
  throw bad_input("Could not read video size. The file may be corrupt or not a video.");
}

}  // namespace tarnwell::tools

#pragma once
// The program's options: what to run (window or headless, help, version) and
// the overrides that hold for this run only (port, data and shared folders).
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace tarnwell::app {

struct CommandLine {
  bool help = false;
  bool version = false;
  bool headless = false;
  bool no_browser = false;           // the window opens no browser when the server starts
  std::optional<int> port;           // 0 lets the system pick a free port; config.json is not changed
  std::filesystem::path data_dir;    // empty: APPDATA/Tarnwell or ~/Tarnwell
  std::filesystem::path shared_dir;  // empty: ~/Downloads/ServerUploads
};

// What is wrong with the command line, in one sentence without the program's name.
struct CommandLineError {
  std::string message;
};

// Parses argv[1..]. Folders come back absolute (relative to the current folder).
std::variant<CommandLine, CommandLineError> parse_command_line(int argc, const char* const* argv);

// "Usage: tarnwell [--headless] ..." (one line, no newline).
std::string usage_line();
// The usage line and one line per option, ending with a newline.
std::string help_text();
// "tarnwell {version}".
std::string version_text();

// Puts the overrides into effect: the folders before the stores are loaded.
void apply_folder_overrides(const CommandLine& options);

}  // namespace tarnwell::app

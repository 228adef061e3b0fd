/*
 * Turns argv into a CommandLine or a one-sentence error, renders the same option table as the help
 * text, and hands the chosen folders to core. parse_command_line() first lets
 * Boost.Program_options split the words by option_table(), then checks the port and the folders
 * itself. Parsing changes no program state; only apply_folder_overrides() does, so a caller can
 * still stop on --help or on an error before that call.
 */
#include "app/command_line.h"

#include <boost/program_options.hpp>

#include <charconv>
#include <sstream>
#include <vector>

#include "core/data_paths.h"
#include "core/version.h"

namespace tarnwell::app {
namespace po = boost::program_options;
namespace fs = std::filesystem;

namespace {
constexpr int MAX_PORT = 65535;

po::options_description option_table() {
  po::options_description options("Options");
  // clang-format off
  options.add_options()
    ("help,h", "show this help and exit")
    ("version", "show the version and exit")
    ("headless", "run without the control window (also chosen when there is no display)")
    ("no-browser", "the control window opens no browser when the server starts")
    ("port", po::value<std::string>()->value_name("N"),
     "listen on port N for this run (0: any free port); config.json is not changed")
    ("data-dir", po::value<std::string>()->value_name("DIR"),
     "keep the settings, access list and chat in DIR instead of ~/Tarnwell")
    ("shared-dir", po::value<std::string>()->value_name("DIR"),
     "share the files of DIR instead of ~/Downloads/ServerUploads");
  // clang-format on
  return options;
}

std::optional<int> parse_port(const std::string& text) {
  int port = -1;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, port);
  // from_chars alone would read "-0" as 0, hence the test for the sign; the test for empty text
  // must stay ahead of front(). So "0" and "8080" pass, while "80a" leaves a character unread,
  // "70000" exceeds MAX_PORT and "99999999999" does not fit an int.
  if (text.empty() || error != std::errc() || stop != end || text.front() == '-' || port > MAX_PORT)
    return std::nullopt;
  return port;
}
}  // namespace

std::variant<CommandLine, CommandLineError> parse_command_line(int argc, const char* const* argv) {
  po::variables_map values;
  try {
    // No abbreviations: "--head" is not taken for "--headless".
    const int style = po::command_line_style::unix_style ^ po::command_line_style::allow_guessing;
    const po::positional_options_description no_positional;  // every word is an option or its value
    // A stray word or a second --port raises po::error here. The parsed options still point to the
    // temporary option table, so parsing and store() must share one statement.
    po::store(po::command_line_parser(argc, argv).options(option_table()).positional(no_positional).style(style).run(),
              values);
  } catch (const po::error& e) {
    return CommandLineError{e.what()};
  }

  CommandLine options;
  // --help does not end the parsing: with a bad port beside it, the error is returned.
  options.help = values.count("help") > 0;
  options.version = values.count("version") > 0;
  options.headless = values.count("headless") > 0;
  options.no_browser = values.count("no-browser") > 0;
  if (values.count("port")) {
    const std::string& text = values["port"].as<std::string>();
    options.port = parse_port(text);
    // 0 is a valid port, so the test is on the optional and not on its value.
    if (!options.port) return CommandLineError{"the port must be a whole number from 0 to 65535, not '" + text + "'"};
  }
  for (auto [name, target] : {std::pair{"data-dir", &options.data_dir}, std::pair{"shared-dir", &options.shared_dir}}) {
    if (!values.count(name)) continue;
    const std::string& text = values[name].as<std::string>();
    if (text.empty()) return CommandLineError{std::string("--") + name + " needs a folder"};
    // absolute() needs no existing folder: "pics" given in /home/me becomes /home/me/pics, and
    // stays that if the current folder changes later.
    std::error_code ec;
    *target = fs::absolute(text, ec);
    if (ec) return CommandLineError{std::string("--") + name + ": " + ec.message()};
  }
  return options;
}

std::string usage_line() {
  return "Usage: tarnwell [--headless] [--no-browser] [--port N] [--data-dir DIR] [--shared-dir DIR]";
}

std::string help_text() {
  std::ostringstream out;
  out << usage_line() << "\n"
      << "A file server for the local network: phones and other computers use it from their browsers.\n\n"
      << option_table();
  return out.str();
}

std::string version_text() { return std::string("tarnwell ") + TARNWELL_VERSION; }

void apply_folder_overrides(const CommandLine& options) {
  if (!options.data_dir.empty()) core::set_data_dir(options.data_dir);
  if (!options.shared_dir.empty()) core::set_upload_dir(options.shared_dir);
}

}  // namespace tarnwell::app

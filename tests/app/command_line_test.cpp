// The program's options as the parser reads them.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwell::app {
namespace {
namespace fs = std::filesystem;

// Feeds argument lists to the command line parser and checks either the options it returns or a
// piece of its refusal. This helper puts a program name in front, because the parser expects it at
// argv[0], and passes the vector's storage as argc and argv. One table test covers accepted lines,
// another covers refused ones, and a third holds the help text to the option names.
std::variant<CommandLine, CommandLineError> parse(std::vector<const char*> args) {
  args.insert(args.begin(), "tarnwell");
  return parse_command_line(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, ReadsEachOption) {
  struct Case {
    std::vector<const char*> args;
    CommandLine expected;
  };
  // A relative folder is expected back joined to the working directory: run in /work, "shared"
  // becomes /work/shared.
  const fs::path cwd = fs::current_path();
  // Fields a row leaves out keep CommandLine's defaults, so a row also checks that its option does
  // not disturb the others.
  const Case cases[] = {
      {{}, {}},
      {{"--help"}, {.help = true}},
      {{"-h"}, {.help = true}},
      {{"--version"}, {.version = true}},
      {{"--headless"}, {.headless = true}},
      {{"--no-browser"}, {.no_browser = true}},
      {{"--port", "9000"}, {.port = 9000}},
      {{"--port=9000"}, {.port = 9000}},
      {{"--port", "0"}, {.port = 0}},
      {{"--port", "65535"}, {.port = 65535}},
      {{"--data-dir", "/srv/tarnwell"}, {.data_dir = "/srv/tarnwell"}},
      {{"--shared-dir", "shared"}, {.shared_dir = cwd / "shared"}},
      {{"--headless", "--port", "8081", "--data-dir", "/d", "--shared-dir", "/s"},
       {.headless = true, .port = 8081, .data_dir = "/d", .shared_dir = "/s"}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const char* a : c.args) line += std::string(a) + " ";
    auto parsed = parse(c.args);
    // The std::get in the message runs only when the assertion fails, which is when the variant
    // holds the error.
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed))
        << line << ": " << std::get<CommandLineError>(parsed).message;
    const auto& got = std::get<CommandLine>(parsed);
    EXPECT_EQ(got.help, c.expected.help) << line;
    EXPECT_EQ(got.version, c.expected.version) << line;
    EXPECT_EQ(got.headless, c.expected.headless) << line;
    EXPECT_EQ(got.no_browser, c.expected.no_browser) << line;
    EXPECT_EQ(got.port, c.expected.port) << line;
    EXPECT_EQ(got.data_dir, c.expected.data_dir) << line;
    EXPECT_EQ(got.shared_dir, c.expected.shared_dir) << line;
  }
}

TEST(CommandLine, RefusesWhatItCannotFollow) {
  struct Case {
    std::vector<const char*> args;
    const char* says;  // part of the message
  };
  // 65536 is the first number past the range, and the twenty-digit one does not fit in 64 bits, so
  // it must be refused and not wrapped into range.
  const Case cases[] = {
      {{"--port", "70000"}, "0 to 65535"},
      {{"--port", "65536"}, "0 to 65535"},
      {{"--port", "-1"}, "0 to 65535"},
      {{"--port", "80a"}, "0 to 65535"},
      {{"--port", ""}, "0 to 65535"},
      {{"--port", "99999999999999999999"}, "0 to 65535"},
      {{"--port"}, "--port"},
      {{"--data-dir"}, "--data-dir"},
      {{"--shared-dir", ""}, "--shared-dir needs a folder"},
      {{"--frobnicate"}, "--frobnicate"},
      {{"--head"}, "--head"},  // no abbreviations
      {{"-x"}, "-x"},
      {{"extra"}, "positional"},
      {{"--port", "1", "--port", "2"}, "more than once"},
      {{"--headless=yes"}, "headless"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const char* a : c.args) line += std::string(a) + " ";
    auto parsed = parse(c.args);
    // Stops here on an accepted line, as std::get on the wrong alternative would throw.
    ASSERT_TRUE(std::holds_alternative<CommandLineError>(parsed)) << line;
    EXPECT_NE(std::get<CommandLineError>(parsed).message.find(c.says), std::string::npos)
        << line << ": " << std::get<CommandLineError>(parsed).message;
  }
}

TEST(CommandLine, HelpNamesEveryOption) {
  const std::string help = help_text();
  EXPECT_TRUE(help.starts_with(usage_line() + "\n"));
  for (const char* option :
       {"--help", "--version", "--headless", "--no-browser", "--port", "--data-dir", "--shared-dir"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace tarnwell::app

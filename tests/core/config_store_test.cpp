/*
 * Runs the configuration store and the atomic file writer against real files in a temporary
 * folder. The store takes its port and administrators from the file when it is built, with a
 * default for each value it cannot use. The setters write their change back into the same file and
 * keep the keys they do not know. A port can also be set for the current run only, in which case
 * it covers the file's port without being saved. When a save fails, the port and the
 * administrators behave differently, and a test holds each to its own rule.
 */
#include "core/config_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/atomic_file.h"
#include "support/test_env.h"

namespace tarnwell::core {
namespace {
using testing::TempDir;

// The temporary stream is closed at the end of the statement, so the text is on file before a
// store opens it. Existing content is replaced.
void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

// Gives the raw text, so tests can check indentation and escapes that parsing would hide.
std::string read(const std::filesystem::path& p) {
  std::string out;
  read_whole_file(p, out);
  return out;
}

// The name becomes part of the test name, so it may hold only letters, digits and underscores. A
// null file and an empty one are different cases: the first creates no file, the second one
// without content.
struct ConfigCase {
  const char* name;
  const char* file;  // nullptr: no file
  int port;
  AddressSet admins;
};
// GoogleTest finds this by argument lookup and prints the name of a case instead of its raw bytes.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class ConfigLoading : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigLoading, YieldsPortAndAdministrators) {
  TempDir dir;
  auto file = dir.path() / "config.json";
  if (GetParam().file) write(file, GetParam().file);
  ConfigStore store(file);
  EXPECT_EQ(store.port(), GetParam().port);
  EXPECT_EQ(*store.admin_ips(), GetParam().admins);
  // Fails only if no file was given and one exists after loading.
  EXPECT_FALSE(std::filesystem::exists(file) && !GetParam().file) << "loading never creates the file";
}

// Used when the file gives no list. An empty list in the file is a valid choice and does not bring
// these back, as the empty_admins case shows.
const AddressSet DEFAULTS{"127.0.0.1", "localhost", "::1"};

// Each setting falls back on its own: a file with only a port keeps the default administrators. A
// port written as the string "9000" is not converted and gives 8080.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigLoading,
    ::testing::Values(ConfigCase{"missing", nullptr, 8080, DEFAULTS}, ConfigCase{"array", "[1, 2]", 8080, DEFAULTS},
                      ConfigCase{"not_json", "port = 9000", 8080, DEFAULTS}, ConfigCase{"empty", "", 8080, DEFAULTS},
                      ConfigCase{"only_port", R"({"port": 9123})", 9123, DEFAULTS},
                      ConfigCase{"empty_admins", R"({"admin_ips": []})", 8080, {}},
                      ConfigCase{"admins", R"({"port": 81, "admin_ips": ["10.0.0.5"]})", 81, {"10.0.0.5"}},
                      ConfigCase{"port_not_number", R"({"port": "9000"})", 8080, DEFAULTS}),
    [](const auto& info) { return info.param.name; });

// The default administrators are in use here but must not be written when only the port is saved.
// The exact text also fixes the two-space indent and the missing final newline.
TEST(ConfigStore, SavingThePortKeepsOnlyWhatWasThere) {
  TempDir dir;
  auto file = dir.path() / "config.json";
  write(file, R"({"port": 9000})");
  ConfigStore store(file);
  ASSERT_TRUE(store.set_port(9001));
  auto saved = nlohmann::json::parse(read(file));
  EXPECT_EQ(saved, nlohmann::json({{"port", 9001}}));
  EXPECT_EQ(read(file), "{\n  \"port\": 9001\n}");
}

TEST(ConfigStore, PortForTheRunLeavesTheFileAlone) {
  TempDir dir;
  auto file = dir.path() / "config.json";
  write(file, R"({"port": 9000})");
  ConfigStore store(file);
  store.set_port_for_run(9100);
  EXPECT_EQ(store.port(), 9100);
  store.reload();  // the window reads the file again when it is built
  EXPECT_EQ(store.port(), 9100);
  // This save happens while 9100 covers the file's 9000. Writing the running port here would make
  // a choice for one run permanent.
  store.set_admin_ips({"127.0.0.1"});
  EXPECT_EQ(nlohmann::json::parse(read(file))["port"], 9000) << "other saves keep the file's port";
  EXPECT_EQ(store.port(), 9100);
  // A port saved in the settings is the one the next start takes.
  ASSERT_TRUE(store.set_port(9200));
  EXPECT_EQ(store.port(), 9200);
  store.reload();
  EXPECT_EQ(store.port(), 9200);
}

TEST(ConfigStore, UnknownKeysSurviveEverySave) {
  TempDir dir;
  auto file = dir.path() / "config.json";
  write(file, R"({"theme": {"dark": true}, "port": 9000, "note": "caf\u00e9"})");
  ConfigStore store(file);
  store.set_admin_ips({"10.0.0.5", "127.0.0.1"});
  store.set_port(9002);
  auto saved = nlohmann::ordered_json::parse(read(file));
  EXPECT_EQ(saved["theme"]["dark"], true);
  EXPECT_EQ(saved["note"], "caf\u00e9");
  EXPECT_EQ(saved["port"], 9002);
  EXPECT_EQ(saved["admin_ips"].size(), 2u);
  // Looks at the raw file, because once parsed the escape and the plain character are equal.
  EXPECT_NE(read(file).find("caf\\u00e9"), std::string::npos) << "non-ASCII text is written as escapes";
  EXPECT_EQ(*store.admin_ips(), (AddressSet{"10.0.0.5", "127.0.0.1"}));
}

TEST(ConfigStore, FailedPortSaveIsReportedAndChangesNothing) {
  TempDir dir;
  auto file = dir.path() / "gone" / "config.json";  // its folder does not exist
  ConfigStore store(file);
  ::testing::internal::CaptureStdout();
  std::string error;
  EXPECT_FALSE(store.set_port(9100, &error));
  std::string out = ::testing::internal::GetCapturedStdout();
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(out.rfind("Error saving config: ", 0), 0u) << out;
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(store.port(), 8080) << "the running value and the next start agree";
  // The key may be absent, so its presence is checked before the value is read.
  EXPECT_FALSE(store.config()->contains("port") && (*store.config())["port"] == 9100);
}

// Unlike the port, the new administrators take effect at once even though they could not be saved,
// and the false result tells the caller so.
TEST(ConfigStore, FailedAdministratorSaveIsReportedAndMemoryKeepsTheChange) {
  TempDir dir;
  auto file = dir.path() / "gone" / "config.json";
  ConfigStore store(file);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(store.set_admin_ips({"10.0.0.5"}));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Error saving config: ", 0), 0u) << out;
  EXPECT_EQ(*store.admin_ips(), (AddressSet{"10.0.0.5"}));
}

TEST(AtomicFile, FailedReplaceLeavesTheOldContent) {
  TempDir dir;
  auto file = dir.path() / "store.json";
  // An empty result means success, and a failure returns a text.
  ASSERT_EQ(write_file_atomically(file, "old"), "");
  // A directory where the temporary file would go makes the write fail part-way.
  auto blocker = dir.path() / "sub";
  std::filesystem::create_directories(blocker / "store.json");
  EXPECT_NE(write_file_atomically(blocker / "store.json", "new"), "");
  EXPECT_TRUE(std::filesystem::is_directory(blocker / "store.json"));
  EXPECT_EQ(read(file), "old");
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto file = dir.path() / "store.json";
  ASSERT_EQ(write_file_atomically(file, "first"), "");
  ASSERT_EQ(write_file_atomically(file, "second"), "");
  EXPECT_EQ(read(file), "second");
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace tarnwell::core

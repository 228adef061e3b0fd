// One version everywhere: the files the build writes for the package carry
// the version the program prints (--version: the program test).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "core/atomic_file.h"
#include "core/version.h"

namespace tarnwell::app {
namespace {
namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::string text;
  EXPECT_TRUE(core::read_whole_file(path, text)) << path;
  return text;
}

// The first match of `pattern`'s group 1 in the file, or "" when none.
std::string first_match(const fs::path& path, const std::string& pattern) {
  std::string text = read(path);
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return "";
  return m[1].str();
}

TEST(Version, PackageFilesCarryTheProgramsVersion) {
  const fs::path build = fs::path(TARNWELL_BINARY).parent_path();
  const fs::path source = TARNWELL_SOURCE_DIR;
  struct Case {
    const char* what;
    fs::path file;
    std::string pattern;
  };
  for (const Case& c : {
           Case{"package", build / "CPackConfig.cmake", R"re(set\(CPACK_PACKAGE_VERSION "([^"]*)"\))re"},
           Case{"AppStream release", build / "packaging" / "tarnwell.metainfo.xml", R"re(<release version="([^"]*)")re"},
           Case{"manual page", build / "packaging" / "tarnwell.1", R"re(^\.TH TARNWELL 1 "[^"]*" "TarnWell ([^"]*)")re"},
           Case{"changelog's latest entry", source / "packaging" / "changelog", R"re(^tarnwell \(([^)]*)\))re"},
       }) {
    EXPECT_EQ(first_match(c.file, c.pattern), core::VERSION) << c.what << " in " << c.file;
  }
}

}  // namespace
}  // namespace tarnwell::app

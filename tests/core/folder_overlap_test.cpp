// Whether two folders overlap, as the file system resolves them.
#include "core/folder_overlap.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace tarnwell::core {
namespace {
namespace fs = std::filesystem;

TEST(FolderOverlap, ComparesResolvedFoldersNameByName) {
  testing::TempDir dir;
  const fs::path d = fs::canonical(dir.path());
  fs::create_directories(d / "real" / "inner");
  fs::create_directories(d / "other");
  fs::create_directory_symlink(d / "real", d / "link");
  fs::create_directory_symlink(d / "real" / "inner", d / "other" / "to_inner");
  struct Case {
    fs::path a, b;
    bool overlap;
  };
  const Case cases[] = {
      {d / "real", d / "real", true},
      {d / "real", d / "real" / "", true},
      {d / "real" / "inner", d / "real", true},
      {d / "real", d / "real" / "inner", true},
      {d / "real", d / "other", false},
      {d / "share", d / "shared", false},      // a longer name is not a folder inside
      {d / "shared", d / "share" / "d", false},
      {d / "link", d / "real", true},           // one folder through a link
      {d / "other" / "to_inner", d / "real", true},
      {d / "link" / "new" / "data", d / "real" / "new", true},  // not made yet, below a link
      {d / "link" / "new", d / "real" / "newer", false},
      {d / "other" / ".." / "real", d / "real" / "x", true},
      {d / "real" / "inner" / ".." / ".." / "other", d / "real", false},
      {"/", d / "real", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folders_overlap(c.a, c.b), c.overlap) << c.a << " and " << c.b;
    EXPECT_EQ(folders_overlap(c.b, c.a), c.overlap) << c.b << " and " << c.a;
  }
}

}  // namespace
}  // namespace tarnwell::core

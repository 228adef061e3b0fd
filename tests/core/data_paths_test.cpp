/*
 * Checks where the program keeps its data and shared files, using a substitute home folder and
 * real directories. The data folder follows APPDATA or falls back to the home folder, and a file
 * from the program folder is copied there if the data folder has none yet. Folders set for the run
 * take precedence over both until they are cleared.
 */
#include "core/data_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/atomic_file.h"
#include "support/test_env.h"

namespace tarnwell::core {
namespace {
namespace fs = std::filesystem;
using testing::TestHome;

std::string read(const fs::path& p) {
  std::string out;
  read_whole_file(p, out);
  return out;
}

TEST(DataPaths, AppdataUnsetOrEmptyMeansHomeFolder) {
  TestHome home;
  // Both elements are cast to the same pointer type, which the list needs. The null one stands for
  // an unset variable, as opposed to an empty one.
  for (const char* value : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
    if (value)
      ::setenv("APPDATA", value, 1);
    else
      ::unsetenv("APPDATA");
    EXPECT_EQ(get_data_dir(), home.home() / "Tarnwell");
    EXPECT_TRUE(fs::is_directory(home.home() / "Tarnwell"));
  }
}

TEST(DataPaths, AppdataChoosesTheBase) {
  TestHome home;
  EXPECT_EQ(get_data_dir(), home.data_dir());
  EXPECT_TRUE(fs::is_directory(home.data_dir()));
}

TEST(DataPaths, LegacyFileIsCopiedOnceWithModeAndTime) {
  TestHome home;
  auto legacy = home.program_dir() / "config.json";
  std::ofstream(legacy) << R"({"port": 9001})";
  ::chmod(legacy.c_str(), 0600);
  // Set back a day, so a copy that merely got the current time would not pass for one that kept
  // the old time.
  auto old_time = fs::last_write_time(legacy) - std::chrono::hours(24);
  fs::last_write_time(legacy, old_time);

  auto path = persistent_file_with_legacy("config.json");
  EXPECT_EQ(path, home.data_dir() / "config.json");
  EXPECT_EQ(read(path), R"({"port": 9001})");
  EXPECT_EQ(fs::status(path).permissions(), fs::status(legacy).permissions());
  EXPECT_EQ(fs::last_write_time(path), old_time);
  EXPECT_TRUE(fs::exists(legacy)) << "the legacy file stays where it is";

  // Once the data folder holds the file, the legacy file is never looked at again.
  std::ofstream(path) << R"({"port": 9002})";
  // The legacy file is written last and is not the older one, yet it must not replace the data
  // file: existence decides, not age.
  std::ofstream(legacy) << R"({"port": 9003})";
  persistent_file_with_legacy("config.json");
  EXPECT_EQ(read(path), R"({"port": 9002})");
}

// Asking for a path does not create the file, so callers must expect it to be missing.
TEST(DataPaths, MissingLegacyFileGivesThePathAlone) {
  TestHome home;
  auto path = persistent_file("auth.json", home.program_dir() / "auth.json");
  EXPECT_EQ(path, home.data_dir() / "auth.json");
  EXPECT_FALSE(fs::exists(path));
}

TEST(DataPaths, SharedFolderLivesInDownloads) {
  TestHome home;
  ensure_upload_dirs();
  EXPECT_TRUE(fs::is_directory(home.upload_dir()));
  EXPECT_TRUE(fs::is_directory(home.upload_dir() / ".temp"));
  // Only the path is compared here, not whether the folder exists.
  EXPECT_EQ(chat_media_dir(), home.upload_dir() / "MMedia");
}

TEST(DataPaths, FoldersChosenForTheRunReplaceTheDefaults) {
  TestHome home;
  const fs::path data = home.home() / "elsewhere" / "data";
  const fs::path shared = home.home() / "elsewhere" / "shared";
  set_data_dir(data);
  set_upload_dir(shared);
  EXPECT_EQ(get_data_dir(), data);
  EXPECT_TRUE(fs::is_directory(data)) << "created with its parents";
  EXPECT_EQ(persistent_file("auth.json"), data / "auth.json");
  ensure_upload_dirs();
  EXPECT_TRUE(fs::is_directory(shared / ".temp"));
  EXPECT_EQ(chat_media_dir(), shared / "MMedia");
  // An empty path clears the choice, and the folders from the environment apply again.
  set_data_dir({});
  set_upload_dir({});
  EXPECT_EQ(get_data_dir(), home.data_dir());
  EXPECT_EQ(upload_dir(), home.upload_dir());
}

}  // namespace
}  // namespace tarnwell::core

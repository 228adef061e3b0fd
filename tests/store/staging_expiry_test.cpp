// Unfinished uploads left in the staging folder: which are removed, after how
// long, and what the log says about them.
#include "store/staging_expiry.h"

#include <gtest/gtest.h>

#include <ctime>

#include "core/config_store.h"
#include "store/store_fixture.h"
#include "store/upload_manager.h"

namespace tarnwell::store {
namespace {

namespace fs = std::filesystem;

struct StagingExpiry : testing::TempFolder {
  fs::path staging() const { return shared / ".temp"; }

  // A chunk folder whose folder and files were last touched `hours_ago`.
  void plant(const std::string& id, double hours_ago, std::size_t bytes = 1000) {
    fs::path folder = staging() / ("chunk_" + id);
    fs::create_directories(folder);
    testing::write_file(folder / "chunk_0", std::string(bytes, 'x'));
    testing::write_file(folder / ".upload.json", R"({"total": 2, "filename": "x.bin"})");
    time_t when = ::time(nullptr) - static_cast<time_t>(hours_ago * 3600);
    for (auto& entry : fs::directory_iterator(folder)) testing::set_mtime(entry.path(), when);
    testing::set_mtime(folder, when);
  }
};

TEST_F(StagingExpiry, OldFoldersGoAndFreshOnesStay) {
  UploadManager manager(shared);
  // Configured through config.json, as a user sets it.
  testing::write_file(root / "config.json", R"({"staging_max_age_hours": 1})");
  core::ConfigStore config(root / "config.json");
  ASSERT_EQ(config.staging_max_age_hours(), 1.0);

  plant("old", 2, 2048);
  plant("fresh", 0.5);
  plant("recent_chunk", 5);
  // One chunk came a minute ago: the upload is still going on.
  testing::write_file(staging() / "chunk_recent_chunk" / "chunk_1", "new");
  testing::write_file(staging() / "loose.part", "not a chunk folder");
  testing::set_mtime(staging() / "loose.part", ::time(nullptr) - 10 * 3600);

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(manager.expire_staged_uploads(staging_max_age(config.staging_max_age_hours())), 1u);
  EXPECT_EQ(manager.expire_staged_uploads(staging_max_age(config.staging_max_age_hours())), 0u);
  std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_FALSE(fs::exists(staging() / "chunk_old"));
  EXPECT_TRUE(fs::exists(staging() / "chunk_fresh" / "chunk_0"));
  EXPECT_TRUE(fs::exists(staging() / "chunk_recent_chunk" / "chunk_0"));
  EXPECT_TRUE(fs::exists(staging() / "loose.part"));
  // Logged once, with its size.
  EXPECT_EQ(out, "🧹 Removed unfinished upload chunk_old (2.0 KB), untouched for more than 1 hours\n");
}

TEST_F(StagingExpiry, TheDefaultIsADay) {
  testing::write_file(root / "config.json", R"({"port": 8080})");
  core::ConfigStore config(root / "config.json");
  EXPECT_EQ(config.staging_max_age_hours(), 24.0);
  for (const char* bad :
       {R"({"staging_max_age_hours": 0})", R"({"staging_max_age_hours": -3})", R"({"staging_max_age_hours": "1"})"}) {
    testing::write_file(root / "config.json", bad);
    config.reload();
    EXPECT_EQ(config.staging_max_age_hours(), 24.0) << bad;
  }
  UploadManager manager(shared);
  plant("day_old", 23);
  plant("two_days_old", 49);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(manager.expire_staged_uploads(staging_max_age(config.staging_max_age_hours())), 1u);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::exists(staging() / "chunk_day_old"));
  EXPECT_FALSE(fs::exists(staging() / "chunk_two_days_old"));
}

TEST_F(StagingExpiry, RemovalsCutShortAreFinishedAndJoinRecordsGoQuietly) {
  UploadManager manager(shared);
  // A folder renamed away by a removal that a stop cut short, however fresh.
  fs::create_directories(staging() / ".gone_0a1b2c3d" / "chunk_x");
  testing::write_file(staging() / ".gone_0a1b2c3d" / "placed_0_4", "");
  // The records of finished uploads, one old, one fresh.
  for (const char* id : {"joined_old", "joined_fresh"}) {
    fs::create_directories(staging() / ("chunk_" + std::string(id)));
    testing::write_file(staging() / ("chunk_" + std::string(id)) / ".upload.json",
                        R"({"total": 2, "filename": "x.bin", "joined": {"filename": "x.bin", "size": 8}})");
  }
  time_t old = ::time(nullptr) - 30 * 3600;
  testing::set_mtime(staging() / "chunk_joined_old" / ".upload.json", old);
  testing::set_mtime(staging() / "chunk_joined_old", old);

  ::testing::internal::CaptureStdout();
  manager.expire_staged_uploads(staging_max_age(24));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(staging() / ".gone_0a1b2c3d"));
  EXPECT_FALSE(fs::exists(staging() / "chunk_joined_old"));
  EXPECT_TRUE(fs::exists(staging() / "chunk_joined_fresh" / ".upload.json"));
  EXPECT_EQ(out, "") << "a finished upload is not reported as unfinished";
  for (auto& entry : fs::directory_iterator(staging()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".gone_")) << entry.path();
}

TEST_F(StagingExpiry, TheTimerRemovesAtStart) {
  plant("left_over", 30);
  ::testing::internal::CaptureStdout();
  {
    UploadManager manager(shared);
    manager.start_staging_expiry([] { return 24.0; });
    // The manager's end waits for a run under way; the first run comes at once.
    for (int i = 0; i < 1000 && fs::exists(staging() / "chunk_left_over"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(staging() / "chunk_left_over"));
  EXPECT_NE(out.find("Removed unfinished upload chunk_left_over"), std::string::npos) << out;
}

}  // namespace
}  // namespace tarnwell::store

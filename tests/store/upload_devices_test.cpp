// A chunked upload belongs to the device (client fingerprint) that started
// it: another device that knows its file id learns nothing of it and cannot
// write into it, before the join or after.
#include <gtest/gtest.h>

#include "store/upload_fixture.h"

namespace tarnwell::store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Headers;

struct UploadDevices : testing::UploadFixture {
  // One address, two browsers: the user agent alone makes another fingerprint.
  Headers owner = {{"User-Agent", "Mozilla/5.0 (Linux; Android 14) Chrome/126.0 Mobile"}};
  Headers other = {{"User-Agent", "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5) Safari/604.1"}};

  tarnwell::testing::Response status(const std::string& id, const Headers& who) {
    return server.get("/api/upload-status?file_id=" + id, who);
  }
};

TEST_F(UploadDevices, AnotherDeviceIsToldNothingAndWritesNothing) {
  ASSERT_EQ(chunk("holiday.mp4", "mine", 0, 3, "AAAA", owner).status, 200);
  ASSERT_EQ(chunk("holiday.mp4", "mine", 1, 3, "BBBB", owner).status, 200);
  auto unknown = status("neverused", other);
  ASSERT_EQ(unknown.status, 200) << unknown.body;

  // Its status reads as that of an id that names nothing.
  auto seen = status("mine", other);
  EXPECT_EQ(seen.status, unknown.status);
  auto told = json::parse(seen.body);
  told["file_id"] = "neverused";
  EXPECT_EQ(told, json::parse(unknown.body)) << seen.body;

  // Its chunks are refused alike, with the right name or a wrong one, and
  // the reply tells neither apart.
  struct Case {
    std::string what, name;
    std::uint64_t index;
  };
  std::string first_error;
  for (const Case& c : {Case{"the right name, a missing chunk", "holiday.mp4", 2},
                        Case{"the right name, a held chunk", "holiday.mp4", 0},
                        Case{"another name", "notes.txt", 2}}) {
    SCOPED_TRACE(c.what);
    auto r = chunk(c.name, "mine", c.index, 3, "XX", other);
    EXPECT_EQ(r.status, 404) << r.body;
    std::string error = json::parse(r.body).value("error", "");
    if (first_error.empty()) first_error = error;
    EXPECT_EQ(error, first_error);
    EXPECT_EQ(error.find("holiday"), std::string::npos) << "the reply names the owner's file";
  }
  EXPECT_TRUE(shared_names().empty()) << "nothing was joined";

  // The owner's upload is untouched and finishes with its own bytes.
  auto mine = json::parse(status("mine", owner).body);
  EXPECT_EQ(mine["chunks"], json({{"0", 4}, {"1", 4}})) << mine;
  auto joined = chunk("holiday.mp4", "mine", 2, 3, "CC", owner);
  ASSERT_EQ(joined.status, 200) << joined.body;
  EXPECT_EQ(json::parse(joined.body).value("complete", false), true);
  EXPECT_EQ(testing::read_file(shared / "holiday.mp4"), "AAAABBBBCC");

  // After the join, too: no reply of the owner's reaches the other device.
  auto late = chunk("holiday.mp4", "mine", 2, 3, "CC", other);
  EXPECT_EQ(late.status, 404) << late.body;
  EXPECT_EQ(late.body.find("holiday"), std::string::npos) << late.body;
  told = json::parse(status("mine", other).body);
  told["file_id"] = "neverused";
  EXPECT_EQ(told, json::parse(unknown.body));
  // The owner is answered with the file made.
  auto again = chunk("holiday.mp4", "mine", 2, 3, "CC", owner);
  EXPECT_EQ(json::parse(again.body), json::parse(joined.body));
  EXPECT_EQ(shared_names(), std::set<std::string>{"holiday.mp4"});
}

TEST_F(UploadDevices, AnUploadOfAnOlderBuildGoesOnForWhoeverSends) {
  // Folders of older builds name no device.
  fs::path folder = staging / "chunk_former";
  fs::create_directories(folder);
  testing::write_file(folder / "chunk_0", "0123");
  testing::write_file(folder / ".upload.json", R"({"total": 2, "filename": "former.bin"})");
  auto seen = json::parse(status("former", other).body);
  EXPECT_EQ(seen["chunks"], json({{"0", 4}}));
  auto r = chunk("former.bin", "former", 1, 2, "45", other);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(testing::read_file(shared / "former.bin"), "012345");
}

}  // namespace
}  // namespace tarnwell::store

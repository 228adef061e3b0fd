// A chunked upload belongs to the device (client fingerprint) that started
// it: another device that knows its file id learns nothing of it and cannot
// write into it, before the join or after.
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "access/auth_manager.h"
#include "store/upload_fixture.h"
#include "support/net_namespace.h"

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

// Two phones with one browser: the second is in a network namespace of its
// own, behind a veth pair, so that its address alone tells it apart.
struct UploadDevicesApart : ::testing::Test {
  static constexpr const char* BROWSER = "Mozilla/5.0 (Linux; Android 14) Chrome/126.0 Mobile";
  std::unique_ptr<tarnwell::testing::NetNamespace> ns;
  std::optional<tarnwell::testing::TestServer> server;  // listens on this machine's end of the pair
  fs::path shared;

  void SetUp() override {
    std::string why_not;
    ns = tarnwell::testing::NetNamespace::make(why_not);
    if (!ns) GTEST_SKIP() << "no second device: " << why_not;
    if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "curl is not installed";
    server.emplace(http::ServerTimeouts{}, false, ns->host_address());
    shared = server->home().upload_dir();
    // The first device talks from this machine's end of the pair, the
    // second from the namespace's; both are approved.
    server->services().auth_manager->approve_ip(ns->host_address());
    server->services().auth_manager->approve_ip(ns->inside_address());
  }

  tarnwell::testing::Response mine(const std::string& target, const std::string& body = {}, Headers headers = {}) {
    headers.emplace_back("User-Agent", BROWSER);
    headers.emplace_back("Host", ns->host_address() + ":" + std::to_string(server->port()));
    return server->send(tarnwell::testing::request(body.empty() ? "GET" : "POST", target, headers, body));
  }
  tarnwell::testing::Response my_chunk(const std::string& id, std::uint64_t index, const std::string& data) {
    return mine("/upload", data, testing::UploadFixture::chunk_headers("holiday.mp4", id, index, 3));
  }

  // A request of the device in the namespace, sent by curl there.
  tarnwell::testing::Response theirs(const std::string& target, const std::string& body = {},
                                     const Headers& headers = {}) {
    std::vector<std::string> argv{"curl", "-s", "-S", "-i", "--noproxy", "*", "--max-time", "5", "-A", BROWSER};
    for (const auto& [k, v] : headers) argv.insert(argv.end(), {"-H", k + ": " + v});
    if (!body.empty()) argv.insert(argv.end(), {"--data-binary", body});
    argv.push_back("http://" + ns->host_address() + ":" + std::to_string(server->port()) + target);
    auto run = ns->run(argv);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return tarnwell::testing::parse_response(run.out);
  }
  tarnwell::testing::Response their_chunk(const std::string& name, const std::string& id, std::uint64_t index,
                                          const std::string& data) {
    return theirs("/upload", data, testing::UploadFixture::chunk_headers(name, id, index, 3));
  }

  // Every file under the shared folder (the staging folder included), with its bytes.
  std::map<std::string, std::string> files() {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(shared))
      if (e.is_regular_file()) out[fs::relative(e.path(), shared).string()] = testing::read_file(e.path());
    return out;
  }
};

// The status a device is given for `id`, with the id itself taken out.
json without_id(const tarnwell::testing::Response& r) {
  auto body = json::parse(r.body, nullptr, false);
  if (body.is_object()) body.erase("file_id");
  return body;
}

TEST_F(UploadDevicesApart, AnotherAddressIsToldNothingAndWritesNothing) {
  std::string parts[3];
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned b = 0; b < 5000; ++b) parts[i] += static_cast<char>((b * 31u + i * 7u) & 0xFFu);
  ASSERT_EQ(my_chunk("mine", 0, parts[0]).status, 200);
  ASSERT_EQ(my_chunk("mine", 1, parts[1]).status, 200);
  auto unknown = theirs("/api/upload-status?file_id=neverused");
  ASSERT_EQ(unknown.status, 200) << unknown.raw;

  // The device's status for the id reads as that of an id naming nothing.
  auto seen = theirs("/api/upload-status?file_id=mine");
  EXPECT_EQ(seen.status, unknown.status);
  EXPECT_EQ(without_id(seen), without_id(unknown)) << seen.body;

  // Its chunks are refused as for an unknown id, whatever name they carry,
  // and nothing of theirs is written.
  auto before = files();
  struct Case {
    std::string what, name;
    std::uint64_t index;
  };
  for (const Case& c : {Case{"the right name, a missing chunk", "holiday.mp4", 2},
                        Case{"the right name, a held chunk", "holiday.mp4", 0},
                        Case{"another name", "notes.txt", 2}}) {
    SCOPED_TRACE(c.what);
    auto r = their_chunk(c.name, "mine", c.index, "XXXX");
    EXPECT_EQ(r.status, 404) << r.raw;
    EXPECT_EQ(json::parse(r.body, nullptr, false).value("error", ""), "No upload with file id mine") << r.body;
  }
  EXPECT_EQ(files(), before);

  // The owner's upload is untouched and joins with its own bytes.
  auto held = json::parse(mine("/api/upload-status?file_id=mine").body);
  EXPECT_EQ(held["chunks"], json({{"0", parts[0].size()}, {"1", parts[1].size()}})) << held;
  auto joined = my_chunk("mine", 2, parts[2]);
  ASSERT_EQ(joined.status, 200) << joined.body;
  EXPECT_EQ(json::parse(joined.body).value("complete", false), true) << joined.body;

  // After the join the other device is still told nothing and writes nothing.
  before = files();
  auto late = their_chunk("holiday.mp4", "mine", 2, "XXXX");
  EXPECT_EQ(late.status, 404) << late.raw;
  EXPECT_EQ(json::parse(late.body, nullptr, false).value("error", ""), "No upload with file id mine") << late.body;
  auto after = theirs("/api/upload-status?file_id=mine");
  EXPECT_EQ(after.status, unknown.status);
  EXPECT_EQ(without_id(after), without_id(unknown)) << after.body;
  EXPECT_EQ(files(), before);

  // The owner's file is whole, and there once.
  EXPECT_EQ(testing::read_file(shared / "holiday.mp4"), parts[0] + parts[1] + parts[2]);
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(shared))
    if (e.is_regular_file()) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"holiday.mp4"});
}

}  // namespace
}  // namespace tarnwell::store

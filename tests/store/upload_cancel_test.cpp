// A device drops a chunked upload of its own: its staged chunks go, the
// upload of another device and a file already joined stay as they are.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "access/auth_manager.h"
#include "access/client_identity.h"
#include "access/session_tracker.h"
#include "store/upload_fixture.h"

namespace tarnwell::store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Headers;

constexpr const char* OWNER_AGENT = "Mozilla/5.0 (Linux; Android 14) Chrome/126.0 Mobile";
constexpr const char* OTHER_AGENT = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5) Safari/604.1";

struct UploadCancel : testing::UploadFixture {
  Headers owner = {{"User-Agent", OWNER_AGENT}};
  Headers other = {{"User-Agent", OTHER_AGENT}};

  tarnwell::testing::Response cancel_body(const std::string& body, const Headers& who) {
    Headers h = who;
    h.emplace_back("Content-Type", "application/json");
    return server.post("/api/upload-cancel", body, h);
  }
  tarnwell::testing::Response cancel(const std::string& id, const Headers& who) {
    return cancel_body(json({{"file_id", id}}).dump(), who);
  }
  // The first `count` chunks of a file of `total`, chunk i made of the letter 'a' + i.
  void send_chunks(const std::string& name, const std::string& id, int count, int total, const Headers& who,
                   std::size_t size = 4096) {
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(chunk(name, id, i, total, std::string(size, static_cast<char>('a' + i)), who).status, 200);
  }
  // The whole chunks the device is told are held for `id`.
  json held_for(const std::string& id, const Headers& who) {
    auto r = server.get("/api/upload-status?file_id=" + id, who);
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body).value("chunks", json());
  }
  static json not_found(const std::string& id) {
    return {{"success", true}, {"cancelled", false}, {"file_id", id}, {"message", "No upload with file id " + id}};
  }
};

TEST_F(UploadCancel, OwnUploadIsDroppedWhole) {
  send_chunks("holiday.mp4", "mine", 2, 3, owner);
  ASSERT_TRUE(fs::exists(staging / "chunk_mine" / ".upload.data"));

  auto r = cancel("mine", owner);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body), json({{"success", true}, {"cancelled", true}, {"file_id", "mine"}}));
  EXPECT_FALSE(fs::exists(staging / "chunk_mine"));
  EXPECT_EQ(staged_entries(), 0u);
  EXPECT_TRUE(shared_names().empty());
  auto status = json::parse(server.get("/api/upload-status?file_id=mine", owner).body);
  EXPECT_EQ(status["total"], nullptr) << status;
  EXPECT_TRUE(status["chunks"].empty()) << status;

  // Asked again, nothing is there; a chunk of it still on its way starts nothing anew.
  EXPECT_EQ(json::parse(cancel("mine", owner).body), not_found("mine"));
  auto late = chunk("holiday.mp4", "mine", 2, 3, "late", owner);
  EXPECT_EQ(late.status, 410) << late.body;
  EXPECT_EQ(json::parse(late.body), json({{"success", false},
                                          {"cancelled", true},
                                          {"error", "The upload with file id mine was cancelled"}}));
  EXPECT_EQ(staged_entries(), 0u);
  // The same file sent again under a new id is stored.
  send_chunks("holiday.mp4", "again", 3, 3, owner);
  EXPECT_EQ(shared_names(), std::set<std::string>{"holiday.mp4"});
}

TEST_F(UploadCancel, WhatTheDeviceDidNotStartIsLeftAlone) {
  send_chunks("holiday.mp4", "mine", 2, 3, owner);
  auto before = held_for("mine", owner);
  struct Case {
    std::string what, id;
    Headers who;
  };
  const Case cases[] = {
      {"another device, the owner's id", "mine", other},
      {"an id nobody sent", "neverused", owner},
      {"an id of other characters", "an id with spaces", owner},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = cancel(c.id, c.who);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body), not_found(c.id));
  }
  // The owner's upload goes on as if nothing had been asked, and the other
  // device may not add to it afterwards either.
  EXPECT_EQ(held_for("mine", owner), before);
  EXPECT_EQ(chunk("holiday.mp4", "mine", 2, 3, "XX", other).status, 404);
  auto joined = chunk("holiday.mp4", "mine", 2, 3, std::string(100, 'c'), owner);
  ASSERT_EQ(joined.status, 200) << joined.body;
  EXPECT_EQ(testing::read_file(shared / "holiday.mp4"), std::string(4096, 'a') + std::string(4096, 'b') +
                                                            std::string(100, 'c'));
}

TEST_F(UploadCancel, BodiesThatNameNoUploadAreRefused) {
  send_chunks("keep.bin", "keep", 1, 2, owner);
  struct Case {
    std::string what, body, error;
  };
  const Case cases[] = {
      {"not JSON", "file_id=keep", "The request body is not valid JSON"},
      {"cut short", R"({"file_id": "keep")", "The request body is not valid JSON"},
      {"an empty body", "", "file_id is required"},
      {"an array", R"(["keep"])", "file_id is required"},
      {"no id", R"({"id": "keep"})", "file_id is required"},
      {"an empty id", R"({"file_id": ""})", "file_id is required"},
      {"a number", R"({"file_id": 7})", "file_id is required"},
      {"a slash", R"({"file_id": "../chunk_keep"})", "Invalid file id: it must not contain path separators"},
      {"a backslash", R"({"file_id": "..\\chunk_keep"})", "Invalid file id: it must not contain path separators"},
      {"a NUL", R"({"file_id": "keep\u0000"})", "Invalid file id: it must not contain path separators"},
      {"too long", json({{"file_id", std::string(201, 'k')}}).dump(),
       "Invalid file id: it is longer than 200 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = cancel_body(c.body, owner);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(json::parse(r.body), json({{"success", false}, {"error", c.error}}));
  }
  EXPECT_EQ(held_for("keep", owner), json({{"0", 4096}}));
}

TEST_F(UploadCancel, AJoinedFileStays) {
  // The second upload of the name is stored under another one, which the refusal names.
  ASSERT_EQ(chunk("photo.jpg", "", 0, 1, "first").status, 200);
  send_chunks("photo.jpg", "done", 3, 3, owner, 1000);
  std::string stored = testing::read_file(shared / "photo_1.jpg");
  ASSERT_EQ(stored.size(), 3000u);

  auto r = cancel("done", owner);
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(json::parse(r.body), json({{"success", false},
                                       {"complete", true},
                                       {"filename", "photo_1.jpg"},
                                       {"error", "Already complete: saved as photo_1.jpg"}}));
  EXPECT_EQ(testing::read_file(shared / "photo_1.jpg"), stored);
  EXPECT_EQ(testing::read_file(shared / "photo.jpg"), "first");
  // Another device learns nothing of it.
  EXPECT_EQ(json::parse(cancel("done", other).body), not_found("done"));
  // The upload is still answered with its file.
  auto again = chunk("photo.jpg", "done", 2, 3, std::string(1000, 'c'), owner);
  EXPECT_EQ(json::parse(again.body).value("filename", ""), "photo_1.jpg") << again.body;
}

TEST_F(UploadCancel, ADeviceThatMayNotUploadIsRefused) {
  auto& services = server.services();
  send_chunks("mine.bin", "mine", 1, 2, owner);
  struct Case {
    std::string what;
    json update;
    std::string reason;
  };
  const Case cases[] = {
      {"this device is download only",
       {{"devices_download_only", {access::fingerprint_for("127.0.0.1", OWNER_AGENT)}}},
       "This device/browser is restricted to download only."},
      {"uploads are off for everyone", {{"global_upload_disabled", true}},
       "Administrator has disabled uploads for everyone."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    services.session_tracker->apply_admin_update(c.update, *services.auth_manager);
    auto r = cancel("mine", owner);
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(json::parse(r.body), json({{"success", false}, {"error", c.reason}}));
    services.session_tracker->apply_admin_update({{"bulk", "all_allow_upload"}}, *services.auth_manager);
    EXPECT_EQ(held_for("mine", owner), json({{"0", 4096}}));
  }
}

// A chunk whose bytes are still coming when the cancel is answered is told
// so once they are in, and leaves nothing behind.
TEST_F(UploadCancel, ACancelWhileAChunkArrives) {
  struct Case {
    std::string what;
    std::uint64_t index;
  };
  for (const Case& c : {Case{"a chunk in the middle", 1}, Case{"the last chunk", 2}}) {
    SCOPED_TRACE(c.what);
    std::string id = "coming" + std::to_string(c.index);
    send_chunks("coming.bin", id, 1, 3, owner);
    std::string body(4096, 'x');
    Headers h = chunk_headers("coming.bin", id, c.index, 3);
    h.insert(h.end(), owner.begin(), owner.end());
    std::string raw = tarnwell::testing::request("POST", "/upload", h, body);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::size_t half = raw.size() - body.size() / 2;
    ASSERT_EQ(::send(fd, raw.data(), half, MSG_NOSIGNAL), static_cast<ssize_t>(half));
    // Time for the server to take the head and start on the body (the
    // answer is the same if the cancel comes first).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto r = cancel(id, owner);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body).value("cancelled", false), true) << r.body;
    ASSERT_EQ(::send(fd, raw.data() + half, raw.size() - half, MSG_NOSIGNAL), static_cast<ssize_t>(raw.size() - half));
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    auto answer = tarnwell::testing::parse_response(reply);
    EXPECT_EQ(answer.status, 410) << answer.body;
    EXPECT_EQ(json::parse(answer.body, nullptr, false).value("error", ""),
              "The upload with file id " + id + " was cancelled");
    EXPECT_EQ(staged_entries(), 0u);
    EXPECT_TRUE(shared_names().empty());
  }
}

// The cancel and the last chunk at once: either the file is joined whole and
// the cancel is told so, or nothing is joined and nothing is left staged.
TEST_F(UploadCancel, CancelRacingTheJoin) {
  constexpr int ROUNDS = 16;
  const std::string expected = std::string(64 << 10, 'a') + std::string(64 << 10, 'b') + std::string(1000, 'c');
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(round);
    std::string name = "race" + std::to_string(round) + ".bin";
    std::string id = "race" + std::to_string(round);
    send_chunks(name, id, 2, 3, owner, 64 << 10);
    std::atomic<int> ready{0};
    tarnwell::testing::Response last, cancel_reply;
    std::thread sender([&] {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      last = chunk(name, id, 2, 3, std::string(1000, 'c'), owner);
    });
    std::thread canceller([&] {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      // Later from round to round, so that the cancel meets the join at each of its steps.
      std::this_thread::sleep_for(std::chrono::microseconds(50 * round));
      cancel_reply = cancel(id, owner);
    });
    sender.join();
    canceller.join();
    auto reply = json::parse(cancel_reply.body);
    if (cancel_reply.status == 409) {
      EXPECT_EQ(reply["filename"], name) << cancel_reply.body;
      EXPECT_EQ(testing::read_file(shared / name), expected);
    } else {
      ASSERT_EQ(cancel_reply.status, 200) << cancel_reply.body;
      EXPECT_EQ(reply["cancelled"], true) << cancel_reply.body;
      EXPECT_FALSE(fs::exists(shared / name));
      EXPECT_NE(json::parse(last.body).value("complete", false), true) << last.body;
    }
    EXPECT_EQ(staged_entries(), 0u) << cancel_reply.body << " / " << last.body;
  }
}

}  // namespace
}  // namespace tarnwell::store

// Chunked uploads that are resumed: what GET /api/upload-status tells, chunks
// in any order and more than one at a time, repeats and contradictions, and a
// join that happens once, with the file on the disk before the reply.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "access/auth_manager.h"
#include "access/session_tracker.h"
#include "core/file_sync.h"
#include "http/url_codec.h"
#include "store/chunk_folder.h"
#include "store/store_fixture.h"
#include "store/upload_fixture.h"
#include "store/upload_manager.h"
#include "support/child_process.h"
#include "support/test_env.h"

namespace tarnwell::store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarnwell::testing::Response;
using tarnwell::testing::TestServer;
using testing::Headers;

struct Resume : testing::UploadFixture {
  json status(const std::string& id, int expected = 200) {
    auto r = server.get("/api/upload-status?file_id=" + http::percent_encode(id));
    EXPECT_EQ(r.status, expected) << r.body;
    return json::parse(r.body);
  }
};

TEST_F(Resume, StatusOfAnUnknownIdHoldsNothing) {
  EXPECT_EQ(status("k3j5h2g8f0"), json::parse(R"({"success":true,"file_id":"k3j5h2g8f0","total":null,"chunks":{}})"));
}

TEST_F(Resume, StatusListsTheWholeChunksHeld) {
  ASSERT_EQ(chunk("film.mp4", "abc123", 0, 4, "0000").status, 200);
  ASSERT_EQ(chunk("film.mp4", "abc123", 3, 4, "33").status, 200);
  // A piece still being written has no chunk name and is not listed.
  testing::write_file(staging / "chunk_abc123" / ".chunk_1.Xy12Ab", "partial");
  EXPECT_EQ(status("abc123"), json::parse(R"({"success":true,"file_id":"abc123","total":4,"chunks":{"0":4,"3":2}})"));
}

TEST_F(Resume, StatusRefusesIdsThatCannotNameAnUpload) {
  struct Case {
    std::string id;
    std::string error_part;
  };
  const Case cases[] = {
      {"", "file_id is required"},
      {"/", "letters, digits"},
      {"\\", "letters, digits"},
      {"..", "letters, digits"},
      {"../chunk_x", "letters, digits"},
      {std::string("a\0b", 3), "letters, digits"},
      {"a b", "letters, digits"},
      {std::string(201, 'a'), "too long"},
      {std::string(10240, 'a'), "too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.substr(0, 20));
    auto body = status(c.id, 400);
    EXPECT_EQ(body["success"], false);
    EXPECT_NE(body["error"].get<std::string>().find(c.error_part), std::string::npos) << body;
  }
  // Without the parameter at all.
  auto r = server.get("/api/upload-status");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(json::parse(r.body)["error"], "Invalid file id: file_id is required");
  EXPECT_EQ(status(std::string(200, 'a'))["total"], nullptr);
}

TEST_F(Resume, StatusIsRefusedAsUploadsAre) {
  const std::string phone = "192.168.1.30";
  auto& services = server.services();
  services.auth_manager->approve_ip(phone);
  services.session_tracker->apply_admin_update({{"ips_download_only", {phone}}}, *services.auth_manager);
  auto r = tarnwell::testing::dispatch(services, phone,
                                       tarnwell::testing::request("GET", "/api/upload-status?file_id=abc", {}, ""));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(json::parse(r.body), json({{"success", false}, {"error", "This IP is restricted to download only."}}));
  // A device still waiting for approval gets the waiting page, no answer about uploads.
  r = tarnwell::testing::dispatch(services, "192.168.1.31",
                                  tarnwell::testing::request("GET", "/api/upload-status?file_id=abc", {}, ""));
  EXPECT_EQ(r.body.find("\"chunks\""), std::string::npos) << r.body.substr(0, 200);
}

// Each scenario sends its chunks in the order given; the file is joined by
// the step marked, once, from the chunks first held.
TEST_F(Resume, ChunksMayComeInAnyOrderAndAgain) {
  struct Step {
    std::uint64_t index;
    std::string data;
    int status;
    bool joins;
  };
  struct Scenario {
    std::string name;
    std::uint64_t total;
    std::vector<Step> steps;
    std::string file;
  };
  const Scenario scenarios[] = {
      {"a missing middle chunk", 3, {{0, "AA", 200, false}, {2, "C", 200, false}, {1, "BB", 200, true}}, "AABBC"},
      {"a duplicated chunk is kept as first held",
       2,
       {{0, "AA", 200, false}, {0, "XX", 200, false}, {1, "B", 200, true}},
       "AAB"},
      {"a short chunk re-sent is refused",
       2,
       {{0, "AAAA", 200, false}, {0, "AA", 400, false}, {1, "B", 200, true}},
       "AAAAB"},
      {"chunks out of order",
       4,
       {{3, "D", 200, false}, {1, "BB", 200, false}, {2, "CC", 200, false}, {0, "AA", 200, true}},
       "AABBCCD"},
      {"the last chunk first", 2, {{1, "B", 200, false}, {0, "AA", 200, true}}, "AAB"},
  };
  int n = 0;
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    std::string id = "scenario" + std::to_string(n);
    std::string name = "s" + std::to_string(n++) + ".bin";
    for (const auto& step : s.steps) {
      auto r = chunk(name, id, step.index, s.total, step.data);
      ASSERT_EQ(r.status, step.status) << r.body;
      auto body = json::parse(r.body);
      EXPECT_EQ(body.value("complete", false), step.joins) << body;
      EXPECT_EQ(shared_names().count(name), step.joins ? 1u : 0u);
    }
    EXPECT_EQ(testing::read_file(shared / name), s.file);
    EXPECT_FALSE(testing::holds_unfinished(staging / ("chunk_" + id)));
  }
}

TEST_F(Resume, ContradictionsAreRefusedAndCorruptNothing) {
  ASSERT_EQ(chunk("doc.pdf", "contra", 0, 3, "AAA").status, 200);
  struct Case {
    std::string what;
    std::string name;
    std::uint64_t index, total;
    std::string data;
    std::string error_part;
  };
  const Case cases[] = {
      {"another total", "doc.pdf", 1, 4, "BBB", "X-Total-Chunks 4 differs from the 3 chunks announced"},
      {"an index beyond the total", "doc.pdf", 3, 3, "DDD", "Chunk index 3 is out of range: the file has 3 chunks"},
      {"an index far beyond", "doc.pdf", 99999999, 3, "DDD", "out of range"},
      {"another file under the same id", "other.pdf", 1, 3, "BBB", "belongs to another file"},
      {"a chunk re-sent with another size", "doc.pdf", 0, 3, "AAAAAA", "already held with 3 bytes"},
      {"a total of zero", "doc.pdf", 0, 0, "A", "out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = chunk(c.name, "contra", c.index, c.total, c.data);
    EXPECT_EQ(r.status, 400);
    auto body = json::parse(r.body);
    EXPECT_EQ(body["success"], false);
    EXPECT_NE(body["error"].get<std::string>().find(c.error_part), std::string::npos) << body;
  }
  EXPECT_EQ(status("contra")["chunks"], json::parse(R"({"0":3})"));
  ASSERT_EQ(chunk("doc.pdf", "contra", 1, 3, "BBB").status, 200);
  auto r = chunk("doc.pdf", "contra", 2, 3, "CC");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(testing::read_file(shared / "doc.pdf"), "AAABBBCC");
  EXPECT_EQ(shared_names(), std::set<std::string>{"doc.pdf"});
}

TEST_F(Resume, TwoDevicesSendingTheSameIdJoinNothingWrongly) {
  Headers phone = {{"User-Agent", "Phone"}};
  Headers tablet = {{"User-Agent", "Tablet"}};
  ASSERT_EQ(chunk("holiday.jpg", "same", 0, 2, "phone-0", phone).status, 200);
  // The other device's chunks under that id are refused as for an unknown
  // upload, whatever name they carry, and not mixed in.
  auto r = chunk("notes.txt", "same", 1, 2, "tablet-1", tablet);
  EXPECT_EQ(r.status, 404);
  r = chunk("holiday.jpg", "same", 0, 2, "tablet-0-longer", tablet);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(chunk("holiday.jpg", "same", 1, 2, "phone-1", phone).status, 200);
  EXPECT_EQ(testing::read_file(shared / "holiday.jpg"), "phone-0phone-1");
  EXPECT_EQ(shared_names(), std::set<std::string>{"holiday.jpg"});
}

TEST_F(Resume, ARepeatAfterTheJoinGetsTheJoinsReply) {
  ASSERT_EQ(chunk("song.mp3", "repeat", 0, 2, "la").status, 200);
  auto joined = chunk("song.mp3", "repeat", 1, 2, "lo");
  ASSERT_EQ(joined.status, 200);
  // The reply was lost on the way: the page sends the chunk again.
  auto again = chunk("song.mp3", "repeat", 1, 2, "lo");
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(json::parse(again.body), json::parse(joined.body));
  EXPECT_EQ(shared_names(), std::set<std::string>{"song.mp3"});
  EXPECT_FALSE(testing::holds_unfinished(staging / "chunk_repeat"));
}

TEST_F(Resume, ChunksInFlightTogetherJoinOnce) {
  constexpr int TOTAL = 24;
  constexpr int IN_FLIGHT = 3;
  // Rounds alternate chunks of many lengths (each in a file of its own) with
  // chunks of one length (each in its place in the upload's data file).
  auto chunk_data = [](int round, int i) {
    std::size_t length = round % 2 == 0 ? 1000 + i : (i + 1 < TOTAL ? 64 << 10 : 1000);
    return std::string(length, static_cast<char>('a' + i));
  };
  constexpr int ROUNDS = 6;
  for (int round = 0; round < ROUNDS; ++round) {
    std::string id = "flight" + std::to_string(round);
    std::string name = "flight" + std::to_string(round) + ".bin";
    std::atomic<int> next{0};
    std::atomic<int> completes{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < IN_FLIGHT; ++t) {
      senders.emplace_back([&] {
        for (int i = next++; i < TOTAL; i = next++) {
          auto r = chunk(name, id, static_cast<std::uint64_t>(i), TOTAL, chunk_data(round, i));
          if (r.status != 200) ++failures;
          if (json::parse(r.body).value("complete", false)) ++completes;
        }
      });
    }
    for (auto& s : senders) s.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(completes, 1);
    std::string expected;
    for (int i = 0; i < TOTAL; ++i) expected += chunk_data(round, i);
    EXPECT_EQ(testing::read_file(shared / name), expected);
  }
  EXPECT_EQ(shared_names().size(), static_cast<std::size_t>(ROUNDS));
}

// Two copies of the last chunk at once, as a browser retries it when the
// connection drops during a long join: the file is joined once, both copies
// answer with the join's reply, and no chunk is lost. Chunks of one length
// are joined where they lie, others by a copy, which takes longer.
TEST_F(Resume, TwoCopiesOfTheLastChunkJoinOnceAndBothAnswerTheJoin) {
  struct Layout {
    std::string what;
    std::vector<std::size_t> sizes;
  };
  const Layout layouts[] = {
      {"chunks of one length", {1 << 20, 1 << 20, 1 << 20, 300 << 10}},
      {"a middle chunk of another length", {1 << 20, 700 << 10, 1 << 20, 300 << 10}},
  };
  for (int round = 0; round < 10; ++round) {
    const Layout& layout = layouts[round % 2];
    SCOPED_TRACE(layout.what + ", round " + std::to_string(round));
    std::string id = "twice" + std::to_string(round);
    std::string name = id + ".bin";
    auto total = layout.sizes.size();
    std::vector<std::string> data;
    for (std::size_t i = 0; i < total; ++i) data.emplace_back(layout.sizes[i], static_cast<char>('a' + round + i));
    for (std::size_t i = 0; i + 1 < total; ++i) ASSERT_EQ(chunk(name, id, i, total, data[i]).status, 200);

    std::latch start(2);
    Response replies[2];
    std::thread copies[2];
    for (int c = 0; c < 2; ++c)
      copies[c] = std::thread([&, c] {
        start.arrive_and_wait();
        replies[c] = chunk(name, id, total - 1, total, data.back());
      });
    for (auto& t : copies) t.join();
    for (const auto& r : replies) {
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(json::parse(r.body).value("complete", false), true) << r.body;
    }
    EXPECT_EQ(json::parse(replies[0].body), json::parse(replies[1].body));
    std::string expected;
    for (auto& d : data) expected += d;
    EXPECT_EQ(shared_names().count(name), 1u);
    EXPECT_EQ(shared_names().count(id + "_1.bin"), 0u);
    EXPECT_TRUE(testing::read_file(shared / name) == expected);
    EXPECT_FALSE(testing::holds_unfinished(staging / ("chunk_" + id)));
  }
}

// A retry of a chunk that comes while the first copy is still arriving is
// written apart; the copy that is whole first is the one kept.
TEST_F(Resume, ASecondCopyWhileTheFirstArrivesKeepsTheFirstWholeOne) {
  std::string slow_bytes(8192, 's'), quick_bytes(8192, 'q');
  std::string raw =
      tarnwell::testing::request("POST", "/upload", chunk_headers("copy.bin", "copies", 0, 2), slow_bytes);
  int slow = tarnwell::testing::connect_loopback(server.port());
  ASSERT_GE(slow, 0);
  std::size_t held_back = 4096;
  ASSERT_EQ(::send(slow, raw.data(), raw.size() - held_back, MSG_NOSIGNAL),
            static_cast<ssize_t>(raw.size() - held_back));
  // The upload is announced once the slow copy's head has been taken.
  for (int i = 0; i < 3000 && !fs::exists(staging / "chunk_copies" / ".upload.json"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(staging / "chunk_copies" / ".upload.json"));

  auto quick = chunk("copy.bin", "copies", 0, 2, quick_bytes);
  ASSERT_EQ(quick.status, 200) << quick.body;
  ASSERT_EQ(::send(slow, raw.data() + raw.size() - held_back, held_back, MSG_NOSIGNAL),
            static_cast<ssize_t>(held_back));
  ::shutdown(slow, SHUT_WR);
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = ::recv(slow, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  ::close(slow);
  EXPECT_EQ(tarnwell::testing::parse_response(reply).status, 200) << reply;
  EXPECT_EQ(held("copies"), json::parse(R"({"0":8192})"));

  auto joined = chunk("copy.bin", "copies", 1, 2, "end");
  ASSERT_EQ(joined.status, 200) << joined.body;
  EXPECT_EQ(testing::read_file(shared / "copy.bin"), quick_bytes + "end");
}

// A folder staged by a build that kept every chunk in a file of its own.
TEST_F(Resume, AnUploadStagedInFilesOfTheirOwnIsFinished) {
  fs::path folder = staging / "chunk_former";
  fs::create_directories(folder);
  testing::write_file(folder / "chunk_0", "0123");
  testing::write_file(folder / "chunk_1", "4567");
  testing::write_file(folder / ".upload.json", R"({"total": 3, "filename": "former.bin"})");
  EXPECT_EQ(held("former"), json::parse(R"({"0":4,"1":4})"));
  auto r = chunk("former.bin", "former", 2, 3, "89");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["complete"], true);
  EXPECT_EQ(testing::read_file(shared / "former.bin"), "0123456789");
  EXPECT_FALSE(testing::holds_unfinished(folder));
}

// What a folder holds after a stop cut a step short: nothing of it is told
// as held unless its bytes are there, and the upload ends with its own bytes.
TEST_F(Resume, MarksWhoseDataFileIsGoneHoldNothing) {
  // An earlier removal took the data file and left the marks.
  fs::path folder = staging / "chunk_leftover";
  fs::create_directories(folder);
  testing::write_file(folder / ".upload.json", R"({"total": 3, "filename": "left.bin", "chunk_size": 4})");
  testing::write_file(folder / "placed_0_4", "");
  testing::write_file(folder / "placed_1_4", "");
  EXPECT_EQ(held("leftover"), json::object());
  // The last chunk sent again makes a new data file; the old marks stand for
  // none of its bytes.
  auto r = chunk("left.bin", "leftover", 2, 3, "89");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(json::parse(r.body).value("complete", false)) << r.body;
  // Marked once its sync is done.
  for (int i = 0; i < 500 && held("leftover").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(held("leftover"), json::parse(R"({"2":2})"));
  ASSERT_EQ(chunk("left.bin", "leftover", 0, 3, "0123").status, 200);
  r = chunk("left.bin", "leftover", 1, 3, "4567");
  if (!json::parse(r.body).value("complete", false)) r = chunk("left.bin", "leftover", 2, 3, "89");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["complete"], true) << r.body;
  EXPECT_EQ(testing::read_file(shared / "left.bin"), "0123456789");
}

TEST_F(Resume, AFileJoinedByCopyBeforeAStopIsLinkedOnce) {
  // A join by copy put the file together and was stopped before linking it;
  // the chunks it used up are gone.
  fs::path folder = staging / "chunk_copied";
  fs::create_directories(folder);
  testing::write_file(folder / ".upload.json", R"({"total": 2, "filename": "copied.bin"})");
  testing::write_file(folder / ".joined.data", "whole file");
  for (int time = 0; time < 2; ++time) {
    auto r = chunk("copied.bin", "copied", time, 2, time ? "le" : "whole fi");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["filename"], "copied.bin") << r.body;
  }
  EXPECT_EQ(testing::read_file(shared / "copied.bin"), "whole file");
  EXPECT_EQ(shared_names(), std::set<std::string>{"copied.bin"});
}

TEST_F(Resume, AJoinedUploadIsToldCompleteWithItsName) {
  ASSERT_EQ(chunk("told.bin", "told", 0, 2, "ab").status, 200);
  ASSERT_EQ(chunk("told.bin", "told", 1, 2, "c").status, 200);
  EXPECT_EQ(status("told"), json::parse(R"({"success":true,"file_id":"told","total":2,"chunks":{},)"
                                        R"("complete":true,"filename":"told.bin"})"));
}

TEST(ResumeAfterRestart, ChunksAndTheirTotalOutliveTheManager) {
  auto root = testing::make_temp_dir("tarnwell_resume_");
  {
    UploadManager before(root / "shared", root / "shared" / ".temp");
    fs::create_directories(root / "shared" / ".temp" / "chunk_kept");
    testing::write_file(root / "shared" / ".temp" / "chunk_kept" / "chunk_0", "0123");
    testing::write_file(root / "shared" / ".temp" / "chunk_kept" / ".upload.json",
                        R"({"total": 3, "filename": "kept.bin"})");
  }
  UploadManager after(root / "shared", root / "shared" / ".temp");
  auto status = after.upload_status("kept", "127.0.0.1|0123456789abcdef");
  EXPECT_EQ(status.total, 3u);
  EXPECT_EQ(status.chunks, (std::map<std::uint64_t, std::uint64_t>{{0, 4}}));
  fs::remove_all(root);
}

// ---- on the disk before the reply -------------------------------------------------

// The hook holds every sync until the test lets it go, so the test can see
// that no reply has come before it.
struct SyncGate {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<core::SyncTarget, std::string>> held;  // waiting to be let go
  std::vector<std::pair<core::SyncTarget, std::string>> done;
  int released = 0;

  static SyncGate& instance() {
    static SyncGate gate;
    return gate;
  }
  static void hook(core::SyncTarget target, int fd) {
    char path[4096] = {};
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    auto& gate = instance();
    std::unique_lock guard(gate.lock);
    int ticket = static_cast<int>(gate.done.size() + gate.held.size());
    gate.held.emplace_back(target, n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "");
    gate.changed.notify_all();
    gate.changed.wait(guard, [&] { return gate.released > ticket; });
  }
};

// Sends `raw` and lets each sync go only after checking that no reply byte
// has arrived; returns the reply and the syncs in their order.
std::pair<Response, std::vector<std::pair<core::SyncTarget, std::string>>> send_watching_syncs(int port,
                                                                                               const std::string& raw) {
  auto& gate = SyncGate::instance();
  {
    std::lock_guard guard(gate.lock);
    gate.held.clear();
    gate.done.clear();
    gate.released = 0;
  }
  core::set_sync_hook(&SyncGate::hook);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL), static_cast<ssize_t>(raw.size()));
  std::string reply;
  for (;;) {
    {
      std::unique_lock guard(gate.lock);
      if (!gate.held.empty()) {
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << "a reply came before the sync of " << gate.held.front().second;
        gate.done.push_back(gate.held.front());
        gate.held.erase(gate.held.begin());
        ++gate.released;
        gate.changed.notify_all();
        continue;
      }
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) break;
  }
  core::set_sync_hook(nullptr);
  {
    // Syncs that come after the reply (none are expected) are let go.
    std::lock_guard guard(gate.lock);
    gate.released = 1 << 30;
    gate.changed.notify_all();
  }
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  std::lock_guard guard(gate.lock);
  return {tarnwell::testing::parse_response(reply), gate.done};
}

// True when `syncs` holds the data of a file and then its folder `dir`.
bool synced_into(const std::vector<std::pair<core::SyncTarget, std::string>>& syncs, const fs::path& dir) {
  auto folder =
      std::find(syncs.begin(), syncs.end(), std::make_pair(core::SyncTarget::folder, fs::canonical(dir).string()));
  return folder != syncs.end() &&
         std::any_of(syncs.begin(), folder, [](const auto& s) { return s.first == core::SyncTarget::file_data; });
}

TEST_F(Resume, StoredFilesAreOnTheDiskBeforeTheReply) {
  ASSERT_EQ(chunk("synced.bin", "sync", 0, 2, "first").status, 200);
  // The join.
  auto [joined, syncs] = send_watching_syncs(
      server.port(), tarnwell::testing::request("POST", "/upload", chunk_headers("synced.bin", "sync", 1, 2), "last"));
  ASSERT_EQ(joined.status, 200) << joined.body;
  EXPECT_EQ(json::parse(joined.body)["complete"], true);
  EXPECT_TRUE(synced_into(syncs, shared)) << syncs.size();
  // A chunk is put on the disk before it takes its name.
  EXPECT_EQ(syncs.front().first, core::SyncTarget::file_data);

  // A whole upload.
  std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"whole.txt\"\r\n\r\nwhole\r\n--B--\r\n";
  auto [whole, whole_syncs] = send_watching_syncs(
      server.port(),
      tarnwell::testing::request("POST", "/upload", {{"Content-Type", "multipart/form-data; boundary=B"}}, body));
  ASSERT_EQ(whole.status, 200) << whole.body;
  EXPECT_TRUE(synced_into(whole_syncs, shared));

  // A new text file and a comment.
  auto [text, text_syncs] = send_watching_syncs(
      server.port(), tarnwell::testing::request("POST", "/api/text-file/create", {{"Content-Type", "application/json"}},
                                                R"({"filename": "note.txt", "content": "hi"})"));
  ASSERT_EQ(text.status, 200) << text.body;
  EXPECT_TRUE(synced_into(text_syncs, shared));
  auto [comment, comment_syncs] = send_watching_syncs(
      server.port(), tarnwell::testing::request("POST", "/api/file-comments", {{"Content-Type", "application/json"}},
                                                R"({"filename": "note.txt", "comment": "kept"})"));
  ASSERT_EQ(comment.status, 200) << comment.body;
  EXPECT_TRUE(synced_into(comment_syncs, server.home().data_dir()));
}

// Holds one sync of an upload's data file, the `hold_at`-th since it was
// armed, until the test lets it go; the others pass.
struct DataSyncHold {
  std::mutex lock;
  std::condition_variable changed;
  int data_syncs = 0;
  int hold_at = 1;
  bool released = false;

  static DataSyncHold& instance() {
    static DataSyncHold hold;
    return hold;
  }
  static void hook(core::SyncTarget target, int fd) {
    char path[4096] = {};
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    if (target != core::SyncTarget::file_data || n <= 0 ||
        !std::string_view(path, static_cast<std::size_t>(n)).ends_with("/.upload.data"))
      return;
    auto& hold = instance();
    std::unique_lock guard(hold.lock);
    bool held = ++hold.data_syncs == hold.hold_at;
    hold.changed.notify_all();
    if (held) hold.changed.wait(guard, [&] { return hold.released; });
  }
  void wait_for_syncs(int count) {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return data_syncs >= count; });
  }
  void release() {
    std::lock_guard guard(lock);
    released = true;
    changed.notify_all();
  }
  void arm(int at = 1) {
    std::lock_guard guard(lock);
    data_syncs = 0;
    hold_at = at;
    released = false;
  }
};

// The hook in place for a test's lifetime, let go however the test ends.
struct HeldDataSync {
  DataSyncHold& hold = DataSyncHold::instance();
  HeldDataSync() {
    hold.arm();
    core::set_sync_hook(&DataSyncHold::hook);
  }
  ~HeldDataSync() {
    hold.release();
    core::set_sync_hook(nullptr);
  }
};

// A chunk request sent whole on a connection of its own, whose sending side
// is then closed; the reply is read from the returned socket.
int post_chunk(int port, const std::string& name, const std::string& id, std::uint64_t index, std::uint64_t total,
               const std::string& data) {
  int fd = tarnwell::testing::connect_loopback(port);
  EXPECT_GE(fd, 0);
  std::string raw = tarnwell::testing::request("POST", "/upload", Resume::chunk_headers(name, id, index, total), data);
  EXPECT_TRUE(tarnwell::testing::send_all(fd, raw));
  ::shutdown(fd, SHUT_WR);
  return fd;
}

// The reply on `fd` as soon as it is whole by its Content-Length, while the
// server may still be working on the request.
Response read_reply(int fd) {
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
    answer.append(buf, static_cast<std::size_t>(n));
    auto head_end = answer.find("\r\n\r\n");
    if (head_end == std::string::npos) continue;
    auto reply = tarnwell::testing::parse_response(answer);
    if (!reply.has_header("Content-Length")) continue;
    if (answer.size() - head_end - 4 >= std::stoul(reply.header("Content-Length"))) break;
  }
  return tarnwell::testing::parse_response(answer);
}

// Reads until the server closes `fd`, which it does once it is done with the
// request; returns what came and closes the socket.
std::string read_to_close(int fd) {
  std::string rest;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) rest.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return rest;
}

bool has_marker(const fs::path& folder, std::uint64_t index) {
  for (auto& entry : fs::directory_iterator(folder))
    if (auto marker = parse_placed_marker(entry.path().filename().string()); marker && marker->index == index)
      return true;
  return false;
}

// A chunk that does not complete its file is answered once its bytes are all
// here, while the disk takes them; but only once they are on the disk and
// marked is it told as held, so a status never names a chunk a crash could lose.
TEST_F(Resume, AChunkIsAnsweredBeforeItsSyncAndToldAsHeldOnlyAfterIt) {
  HeldDataSync held_sync;
  int fd = post_chunk(server.port(), "early.bin", "early", 0, 2, "first");
  auto answer = read_reply(fd);
  ASSERT_EQ(answer.status, 200) << answer.raw;
  EXPECT_EQ(json::parse(answer.body)["message"], "Chunk 1/2 received");
  held_sync.hold.wait_for_syncs(1);  // its sync has begun and is held

  auto during = status("early");
  EXPECT_EQ(during["total"], 2);
  EXPECT_EQ(during["chunks"], json::object()) << "a chunk not yet on the disk is told as held";
  EXPECT_FALSE(has_marker(staging / "chunk_early", 0));

  held_sync.hold.release();
  EXPECT_EQ(read_to_close(fd), "") << "a second reply after the early one";
  EXPECT_EQ(status("early")["chunks"], json::parse(R"({"0":5})"));
  EXPECT_TRUE(has_marker(staging / "chunk_early", 0));
}

// The join's reply, success of the whole file, comes only once every chunk
// answered before its sync is on the disk, and the joined file with it.
TEST_F(Resume, TheJoinAnswersOnlyOnceTheChunksAnsweredEarlyAreOnTheDisk) {
  HeldDataSync held_sync;
  int first = post_chunk(server.port(), "late.bin", "late", 0, 3, "AAAA");
  ASSERT_EQ(read_reply(first).status, 200);
  held_sync.hold.wait_for_syncs(1);
  // A second chunk is answered early too; its sync passes.
  int second = post_chunk(server.port(), "late.bin", "late", 1, 3, "BBBB");
  auto received = read_reply(second);
  ASSERT_EQ(received.status, 200) << received.raw;
  EXPECT_EQ(json::parse(received.body).value("complete", false), false);
  read_to_close(second);

  int last = post_chunk(server.port(), "late.bin", "late", 2, 3, "CC");
  held_sync.hold.wait_for_syncs(3);  // the last chunk's own sync has begun
  pollfd p{last, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 200), 0) << "the join answered before the first chunk was on the disk";
  EXPECT_FALSE(fs::exists(shared / "late.bin"));
  EXPECT_FALSE(status("late")["chunks"].contains("0"));

  held_sync.hold.release();
  auto joined = tarnwell::testing::parse_response(read_to_close(last));
  ASSERT_EQ(joined.status, 200) << joined.raw;
  EXPECT_EQ(json::parse(joined.body)["complete"], true);
  EXPECT_EQ(testing::read_file(shared / "late.bin"), "AAAABBBBCC");
  read_to_close(first);
  EXPECT_FALSE(testing::holds_unfinished(staging / "chunk_late"));
}

// A chunk answered and then lost with the server, before it was on the disk:
// the folder as that crash leaves it is taken at the moment of the answer,
// and the real program is started again over it. The status names the chunk
// missing, and the page's way finishes the file byte for byte: the last chunk
// is not the join, the missing chunk goes again, then the last one again.
TEST_F(Resume, AChunkAnsweredButLostWithTheServerIsMissingAndTheFileStillCompletes) {
  constexpr std::size_t SIZE = 64 << 10;
  constexpr std::uint64_t TOTAL = 4;
  constexpr std::uint64_t LOST = 2;
  auto chunk_bytes = [](std::uint64_t i) {
    std::string bytes(i + 1 < TOTAL ? SIZE : 1000, '\0');
    for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<char>((j * 131 + i * 71 + j / 251) & 0xff);
    return bytes;
  };
  std::string whole;
  for (std::uint64_t i = 0; i < TOTAL; ++i) whole += chunk_bytes(i);

  struct Loss {
    std::string what;
    // What the crash did to the data file's place of the lost chunk.
    std::function<void(const fs::path& data)> apply;
  };
  const Loss losses[] = {
      {"the program killed: the bytes are in the file, unmarked", [](const fs::path&) {}},
      {"the power lost: the place of the chunk reads as zeros",
       [](const fs::path& data) {
         int fd = ::open(data.c_str(), O_RDWR | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         EXPECT_EQ(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, LOST * SIZE, SIZE), 0);
         ::close(fd);
       }},
      {"the power lost: the data file ends where the chunk began",
       [](const fs::path& data) { fs::resize_file(data, LOST * SIZE); }},
  };
  int round = 0;
  for (const auto& loss : losses) {
    SCOPED_TRACE(loss.what);
    std::string id = "lost" + std::to_string(round++);
    std::string name = id + ".bin";
    for (std::uint64_t i = 0; i < LOST; ++i) ASSERT_EQ(chunk(name, id, i, TOTAL, chunk_bytes(i)).status, 200);

    auto root = testing::make_temp_dir("tarnwell_crash_");
    fs::path image = root / "shared" / ".temp" / ("chunk_" + id);
    {
      HeldDataSync held_sync;
      int fd = post_chunk(server.port(), name, id, LOST, TOTAL, chunk_bytes(LOST));
      ASSERT_EQ(read_reply(fd).status, 200);
      held_sync.hold.wait_for_syncs(1);
      // The crash comes now, while the chunk's sync is held.
      fs::create_directories(image.parent_path());
      fs::copy(staging / ("chunk_" + id), image, fs::copy_options::recursive);
      held_sync.hold.release();
      read_to_close(fd);
    }
    EXPECT_FALSE(has_marker(image, LOST)) << "a chunk marked before it was on the disk";
    loss.apply(image / DATA_FILE);

    tarnwell::testing::ChildProcess program({TARNWELL_BINARY, "--headless", "--port", "0", "--data-dir",
                                             (root / "data").string(), "--shared-dir", (root / "shared").string()},
                                            {{"HOME", (root / "home").string()}, {"ASAN_OPTIONS", "detect_leaks=0"}});
    auto address = program.wait_for("Server address: http://", std::chrono::seconds(60));
    ASSERT_TRUE(address) << "the program did not start again";
    int port = std::stoi(address->substr(address->rfind(':') + 1));
    auto send = [&](std::uint64_t index) {
      return tarnwell::testing::parse_response(tarnwell::testing::exchange(
          port,
          tarnwell::testing::request("POST", "/upload", chunk_headers(name, id, index, TOTAL), chunk_bytes(index))));
    };
    auto held_now = [&] {
      auto r = tarnwell::testing::parse_response(
          tarnwell::testing::exchange(port, tarnwell::testing::request("GET", "/api/upload-status?file_id=" + id)));
      EXPECT_EQ(r.status, 200) << r.raw;
      return json::parse(r.body)["chunks"];
    };

    EXPECT_EQ(held_now(), json({{"0", SIZE}, {"1", SIZE}}));
    auto last = send(TOTAL - 1);
    ASSERT_EQ(last.status, 200) << last.raw;
    EXPECT_EQ(json::parse(last.body).value("complete", false), false) << last.body;
    EXPECT_EQ(held_now(), json({{"0", SIZE}, {"1", SIZE}, {"3", 1000}}));
    auto again = send(LOST);
    ASSERT_EQ(again.status, 200) << again.raw;
    auto joined = json::parse(again.body);
    // The chunk sent again completes the set: its reply may be the join's.
    if (!joined.value("complete", false)) {
      auto r = send(TOTAL - 1);
      ASSERT_EQ(r.status, 200) << r.raw;
      joined = json::parse(r.body);
    }
    EXPECT_EQ(joined["complete"], true) << joined;
    EXPECT_TRUE(testing::read_file(root / "shared" / name) == whole) << "the file is not byte-identical";
    EXPECT_FALSE(testing::holds_unfinished(image));

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(std::chrono::seconds(30)), 0);
    fs::remove_all(root);
  }
}

// The same order seen from outside: the real program traced by strace.
TEST(UploadSyncTrace, TheRealProgramSyncsBeforeItReplies) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  auto root = testing::make_temp_dir("tarnwell_trace_");
  fs::path trace = root / "trace.txt";
  tarnwell::testing::ChildProcess child(
      {"/usr/bin/strace", "-f", "-qq", "-o", trace.string(), "-e", "trace=fdatasync,fsync,write,writev,sendto,sendmsg",
       "-e", "signal=none", "-s", "4096", TARNWELL_BINARY, "--headless", "--port", "0", "--data-dir",
       (root / "data").string(), "--shared-dir", (root / "shared").string()},
      {{"HOME", (root / "home").string()}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  auto address = child.wait_for("Server address: http://", std::chrono::seconds(60));
  if (!address) {
    child.signal(SIGKILL);
    fs::remove_all(root);
    GTEST_SKIP() << "the program cannot run under strace here";
  }
  int port = std::stoi(address->substr(address->rfind(':') + 1));
  auto send = [&](std::uint64_t index, const std::string& data) {
    return tarnwell::testing::parse_response(tarnwell::testing::exchange(
        port,
        tarnwell::testing::request("POST", "/upload", Resume::chunk_headers("traced.bin", "traced", index, 2), data)));
  };
  ASSERT_EQ(send(0, "first").status, 200);
  auto r = send(1, "second");
  ASSERT_EQ(r.status, 200) << r.body;
  // The program is stopped itself (strace would only let it go): its process
  // id opens the trace's lines.
  auto read_trace = [&] {
    std::ifstream in(trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  auto lines = read_trace();
  ASSERT_FALSE(lines.empty());
  ::kill(static_cast<pid_t>(std::stol(lines.front())), SIGTERM);
  EXPECT_EQ(child.wait(std::chrono::seconds(30)), 0);
  lines = read_trace();
  auto reply = std::find_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("\\\"complete\\\":true") != std::string::npos; });
  ASSERT_NE(reply, lines.end()) << "the join's reply is not in the trace";
  auto is = [](const std::string& line, const char* call) {
    return line.find(std::string(" ") + call + "(") != std::string::npos;
  };
  auto data_sync = std::find_if(std::make_reverse_iterator(reply), lines.rend(),
                                [&](const std::string& l) { return is(l, "fdatasync"); });
  ASSERT_NE(data_sync, lines.rend()) << "no fdatasync before the reply";
  auto folder_sync = std::find_if(data_sync.base(), reply, [&](const std::string& l) { return is(l, "fsync"); });
  EXPECT_NE(folder_sync, reply) << "no folder fsync between the file's sync and the reply";
  EXPECT_EQ(testing::read_file(root / "shared" / "traced.bin"), "firstsecond");
  fs::remove_all(root);
}

}  // namespace
}  // namespace tarnwell::store

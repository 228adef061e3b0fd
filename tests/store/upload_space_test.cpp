// Space held for the uploads that started: two phones filling a small disk,
// the one that started first finishes, the other is refused at its first
// chunk with figures that are true, and held space comes back when an upload
// is joined, cancelled or expires.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <thread>

#include <gtest/gtest.h>

#include "store/free_space.h"
#include "store/size_format.h"
#include "store/upload_fixture.h"
#include "store/upload_manager.h"

namespace tarnwell::store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Headers;
using tarnwell::testing::Response;

constexpr std::uint64_t MiB = 1 << 20;
constexpr std::uint64_t CHUNK = 10 * MiB;

// Chunk `index` of a file: bytes that differ from chunk to chunk and from file to file.
std::string chunk_bytes(std::uint64_t index, std::uint64_t size, unsigned seed) {
  // A run of a prime length, repeated: no two places of a chunk a power of two apart look alike.
  std::string run(65521, '\0');
  for (std::size_t i = 0; i < run.size(); ++i) run[i] = static_cast<char>((i * 131 + index * 17 + seed) & 0xFF);
  std::string data;
  data.reserve(size);
  while (data.size() < size) data.append(run, 0, std::min<std::uint64_t>(run.size(), size - data.size()));
  return data;
}

// A large file's bytes, read in large blocks.
std::string file_bytes(const fs::path& path) {
  std::string data(fs::file_size(path), '\0');
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  std::size_t got = 0;
  for (ssize_t n; got < data.size() && (n = ::read(fd, data.data() + got, data.size() - got)) > 0;)
    got += static_cast<std::size_t>(n);
  ::close(fd);
  data.resize(got);
  return data;
}

// The shared folder on a tmpfs of 150 MiB of its own, with the usual 64 MiB
// kept free: 86 MiB for uploads.
struct SmallDisk : testing::UploadFixture {
  Headers phone = {{"User-Agent", "Mozilla/5.0 (Linux; Android 14) Chrome/126.0 Mobile"}};
  Headers other_phone = {{"User-Agent", "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5) Safari/604.1"}};
  bool mounted = false;

  void SetUp() override {
    if (::mount("tarnwell_test", shared.c_str(), "tmpfs", 0, "size=150m") != 0)
      GTEST_SKIP() << "cannot mount a small file system here";
    mounted = true;
    fs::create_directories(staging);
  }
  void TearDown() override {
    if (mounted) ::umount2(shared.c_str(), MNT_DETACH);
  }

  // What the volume has for uploads beyond the reserve, as the system tells it now.
  std::uint64_t usable() const {
    struct statvfs st {};
    EXPECT_EQ(::statvfs(shared.c_str(), &st), 0);
    std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    return free > SPACE_RESERVE ? free - SPACE_RESERVE : 0;
  }

  // The first chunk of a file of `size` bytes in chunks of 10 MiB, telling its size.
  Response first_chunk(const std::string& name, const std::string& id, std::uint64_t size, const Headers& who,
                       unsigned seed = 0) {
    Headers extra = who;
    extra.emplace_back("X-File-Size", std::to_string(size));
    std::uint64_t total = (size + CHUNK - 1) / CHUNK;
    return chunk(name, id, 0, total, chunk_bytes(0, std::min(size, CHUNK), seed), extra);
  }
  // The rest of it; the last reply.
  Response rest(const std::string& name, const std::string& id, std::uint64_t size, const Headers& who,
                unsigned seed = 0) {
    Headers extra = who;
    extra.emplace_back("X-File-Size", std::to_string(size));
    std::uint64_t total = (size + CHUNK - 1) / CHUNK;
    Response r;
    for (std::uint64_t i = 1; i < total; ++i) {
      r = chunk(name, id, i, total, chunk_bytes(i, std::min(CHUNK, size - i * CHUNK), seed), extra);
      EXPECT_EQ(r.status, 200) << r.body;
    }
    return r;
  }
  std::string whole_file(std::uint64_t size, unsigned seed = 0) {
    std::string data;
    for (std::uint64_t i = 0; i * CHUNK < size; ++i) data += chunk_bytes(i, std::min(CHUNK, size - i * CHUNK), seed);
    return data;
  }
  Response cancel(const std::string& id, const Headers& who) {
    Headers h = who;
    h.emplace_back("Content-Type", "application/json");
    return server.post("/api/upload-cancel", json({{"file_id", id}}).dump(), h);
  }
  // The usable space is `expected`, give or take the pages of the small files beside the data.
  void expect_usable(std::uint64_t expected) const {
    EXPECT_NEAR(static_cast<double>(usable()), static_cast<double>(expected), 64 << 10);
  }
  static std::string refusal(const Response& r) {
    EXPECT_EQ(r.status, 507) << r.body;
    return json::parse(r.body, nullptr, false).value("error", "");
  }
};

TEST_F(SmallDisk, TheFirstUploadFinishesAndTheSecondIsRefusedAtItsFirstChunk) {
  ASSERT_EQ(usable(), 86 * MiB);
  auto r = first_chunk("first.mp4", "first", 80 * MiB, phone, 1);
  ASSERT_EQ(r.status, 200) << r.body;
  // Held whole at once, though a tenth of it was sent.
  EXPECT_LT(usable(), 6 * MiB + 1);

  // The second is told what it needs and what is really left for it.
  std::uint64_t left = usable();
  r = first_chunk("second.mp4", "second", 80 * MiB, other_phone, 2);
  EXPECT_EQ(refusal(r), not_enough_space(80 * MiB, left));
  EXPECT_EQ(refusal(r), "Not enough space on the server: 80.0 MB needed, 6.0 MB free");
  EXPECT_FALSE(fs::exists(staging / "chunk_second"));

  // The first goes on to the end, byte for byte, and keeps exactly its bytes.
  r = rest("first.mp4", "first", 80 * MiB, phone, 1);
  ASSERT_EQ(json::parse(r.body).value("filename", ""), "first.mp4") << r.body;
  EXPECT_EQ(fs::file_size(shared / "first.mp4"), 80 * MiB);
  EXPECT_TRUE(file_bytes(shared / "first.mp4") == whole_file(80 * MiB, 1));
  EXPECT_EQ(staged_entries(), 0u);
  expect_usable(6 * MiB);
  // And the second is still refused with the same true figures.
  EXPECT_EQ(refusal(first_chunk("second.mp4", "second", 80 * MiB, other_phone, 2)),
            "Not enough space on the server: 80.0 MB needed, 6.0 MB free");
}

TEST_F(SmallDisk, ACancelGivesTheSpaceBack) {
  ASSERT_EQ(first_chunk("first.mp4", "first", 80 * MiB, phone).status, 200);
  refusal(first_chunk("second.mp4", "second", 80 * MiB, other_phone));
  auto r = cancel("first", phone);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body).value("cancelled", false), true) << r.body;
  expect_usable(86 * MiB);
  r = first_chunk("second.mp4", "second", 80 * MiB, other_phone);
  EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(SmallDisk, AJoinKeepsOnlyTheFileItsBytes) {
  // Without the file's size, the first chunk holds what its layout allows:
  // three full chunks. The last is shorter, and the rest goes back at the join.
  ASSERT_EQ(chunk("guess.bin", "guess", 0, 3, chunk_bytes(0, CHUNK, 3), phone).status, 200);
  expect_usable(86 * MiB - 3 * CHUNK);
  ASSERT_EQ(chunk("guess.bin", "guess", 1, 3, chunk_bytes(1, CHUNK, 3), phone).status, 200);
  auto r = chunk("guess.bin", "guess", 2, 3, chunk_bytes(2, MiB, 3), phone);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["size"].get<std::uint64_t>(), 2 * CHUNK + MiB) << r.body;
  expect_usable(86 * MiB - (2 * CHUNK + MiB));
  EXPECT_TRUE(file_bytes(shared / "guess.bin") == whole_file(2 * CHUNK + MiB, 3));
}

TEST_F(SmallDisk, TwoFirstChunksAtOnceDoNotBothFit) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::string ids[2] = {"a" + std::to_string(round), "b" + std::to_string(round)};
    Response replies[2];
    std::atomic<int> ready{0};
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
      threads[i] = std::thread([&, i] {
        ++ready;
        while (ready < 2) std::this_thread::yield();
        replies[i] = first_chunk(ids[i] + ".mp4", ids[i], 80 * MiB, i == 0 ? phone : other_phone);
      });
    for (auto& t : threads) t.join();
    int winner = replies[0].status == 200 ? 0 : 1;
    ASSERT_EQ(replies[winner].status, 200) << replies[winner].body;
    EXPECT_EQ(refusal(replies[1 - winner]), "Not enough space on the server: 80.0 MB needed, 6.0 MB free");
    EXPECT_FALSE(fs::exists(staging / ("chunk_" + ids[1 - winner])));
    ASSERT_EQ(cancel(ids[winner], winner == 0 ? phone : other_phone).status, 200);
    expect_usable(86 * MiB);
  }
}

TEST_F(SmallDisk, WholeFileBodiesAreMeasuredAgainstHeldSpace) {
  auto multipart_head = [](std::uint64_t length) {
    return "POST /upload HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=B\r\n"
           "Content-Length: " +
           std::to_string(length) + "\r\n\r\n";
  };
  ASSERT_EQ(first_chunk("held.mp4", "held", 80 * MiB, phone).status, 200);
  EXPECT_EQ(refusal(server.send(multipart_head(10 * MiB))),
            "Not enough space on the server: 10.0 MB needed, 6.0 MB free");
  ASSERT_EQ(cancel("held", phone).status, 200);

  // A body under way is promised its length: a first chunk meanwhile is
  // measured against what that body will take.
  std::string part_head = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"whole.bin\"\r\n\r\n";
  std::string part_tail = "\r\n--B--\r\n";
  std::string data(50 * MiB, 'w');
  std::uint64_t length = part_head.size() + data.size() + part_tail.size();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string first = multipart_head(length) + part_head + data.substr(0, MiB);
  ASSERT_EQ(::send(fd, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
  // The server has the head once the first MiB is written into the staging folder.
  for (int i = 0; i < 500 && usable() > 86 * MiB - MiB / 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto r = first_chunk("late.mp4", "late", 40 * MiB, other_phone);
  std::string error = refusal(r);
  EXPECT_EQ(error.rfind("Not enough space on the server: 40.0 MB needed, 3", 0), 0u) << error;  // 36 MiB, a little less
  std::string remaining = data.substr(MiB) + part_tail;
  ASSERT_EQ(::send(fd, remaining.data(), remaining.size(), MSG_NOSIGNAL), static_cast<ssize_t>(remaining.size()));
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  auto stored = tarnwell::testing::parse_response(reply);
  ASSERT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(fs::file_size(shared / "whole.bin"), 50 * MiB);
  // The body is on the disk; its promise is over, and 36 MiB fit again.
  expect_usable(36 * MiB);
  EXPECT_EQ(first_chunk("late.mp4", "late", 36 * MiB, other_phone).status, 200);
}

TEST_F(SmallDisk, AnExpiredUploadGivesItsSpaceBack) {
  ASSERT_EQ(first_chunk("left.mp4", "left", 80 * MiB, phone).status, 200);
  // Untouched for two hours.
  time_t when = ::time(nullptr) - 2 * 3600;
  fs::path folder = staging / "chunk_left";
  for (auto& entry : fs::directory_iterator(folder)) testing::set_mtime(entry.path(), when);
  testing::set_mtime(folder, when);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(server.services().upload_manager->expire_staged_uploads(std::chrono::hours(1)), 1u);
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("chunk_left (80.0 MB)"), std::string::npos) << log;
  expect_usable(86 * MiB);
  EXPECT_EQ(first_chunk("next.mp4", "next", 80 * MiB, other_phone).status, 200);
}

// The whole file's size a chunk tells must be one its chunks can add up to.
TEST_F(SmallDisk, FileSizesTheChunksCannotHaveAreRefused) {
  struct Case {
    std::string what, size;
    std::uint64_t index, total, length;
    std::string error;
  };
  const Case cases[] = {
      {"not a number", "12 MB", 0, 3, CHUNK, "X-File-Size is not a whole number: '12 MB'"},
      {"negative", "-1", 0, 3, CHUNK, "X-File-Size is not a whole number: '-1'"},
      {"less than the chunks before the last", std::to_string(2 * CHUNK - 1), 0, 3, CHUNK,
       "X-File-Size 20971519 cannot be the length of a file of 3 chunks whose chunk 0 has 10485760 bytes"},
      {"a last chunk over its limit", std::to_string(4 * CHUNK + 1), 0, 3, CHUNK,
       "X-File-Size 41943041 cannot be the length of a file of 3 chunks whose chunk 0 has 10485760 bytes"},
      {"one chunk of another length", "5", 0, 1, 4,
       "X-File-Size 5 cannot be the length of a file of 1 chunks whose chunk 0 has 4 bytes"},
      {"the last chunk first, shorter than itself", "3", 2, 3, 4,
       "X-File-Size 3 cannot be the length of a file of 3 chunks whose chunk 2 has 4 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Headers extra = phone;
    extra.emplace_back("X-File-Size", c.size);
    auto r = chunk("sized.bin", "sized", c.index, c.total, std::string(c.length, 's'), extra);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(json::parse(r.body), json({{"success", false}, {"error", c.error}}));
  }
  EXPECT_EQ(staged_entries(), 0u);
  expect_usable(86 * MiB);
}

}  // namespace
}  // namespace tarnwell::store

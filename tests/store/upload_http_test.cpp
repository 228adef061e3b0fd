// Uploads through the real server: both protocols, the bad input they must
// refuse, and what the shared folder holds afterwards.
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "access/auth_manager.h"
#include "access/session_tracker.h"
#include "http/url_codec.h"
#include "store/free_space.h"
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

// Adds the form protocol to the fixture's chunk protocol, so a test can send the same name or data
// both ways and compare what the one shared folder holds.
struct Uploads : testing::UploadFixture {
  // Builds the form body by hand, one part named "file" for each pair. Names and data go in
  // unescaped, so a quote in a name would end it early, while data may hold any bytes that do not
  // spell the boundary. The line break after the data belongs to the next boundary line and must
  // not show up in the saved file.
  Response multipart(const std::vector<std::pair<std::string, std::string>>& files,
                     const std::string& boundary = "----TarnwellTestBoundary", const std::string& tail = "--\r\n") {
    std::string body;
    for (auto& [name, data] : files)
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
              "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n";
    // The two dashes in the default tail mark the closing boundary; without them the body would
    // count as cut off.
    body += "--" + boundary + tail;
    return server.post("/upload", body, {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
  }
};

// With a total of 1 the first chunk is also the last, so the reply is already the one for a
// finished file, with no chunk number or file id in it.
TEST_F(Uploads, OneChunkWithoutIdMakesTheFileAtOnce) {
  auto r = chunk("hello.txt", "", 0, 1, "hello world");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-type"), "application/json");
  // Compared as parsed JSON, so the order of the keys is free but a missing, extra or changed one
  // fails. The size 11 is the length of "hello world".
  EXPECT_EQ(json::parse(r.body),
            json::parse(R"({"success":true,"complete":true,"filename":"hello.txt","size":11,"size_human":"11.00 B"})"));
  EXPECT_EQ(testing::read_file(shared / "hello.txt"), "hello world");
  EXPECT_EQ(staged_entries(), 0u);
}

TEST_F(Uploads, ChunksOutOfOrderAreJoinedWhenTheLastOneArrives) {
  auto r = chunk("video.mp4", "id1", 0, 3, "AAA");
  EXPECT_EQ(json::parse(r.body), json::parse(R"({"success":true,"chunk":0,"file_id":"id1","message":"Chunk 1/3 received"})"));
  // The chunk with the last index is only one more chunk while another is missing.
  r = chunk("video.mp4", "id1", 2, 3, "CC");
  ASSERT_EQ(r.status, 200) << r.body;
  // The number in the message is the chunk's index plus one, not how many have arrived: here it
  // reads 3/3 with only two chunks held.
  EXPECT_EQ(json::parse(r.body)["message"], "Chunk 3/3 received");
  EXPECT_EQ(held("id1"), json::parse(R"({"0":3,"2":2})"));
  EXPECT_EQ(shared_names().count("video.mp4"), 0u);

  r = chunk("video.mp4", "id1", 1, 3, "BBBB");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["complete"], true);
  // 3 + 4 + 2 bytes. The lengths and letters differ so that the order shows: joined as they
  // arrived, the chunks would read AAACCBBBB.
  EXPECT_EQ(json::parse(r.body)["size"], 9);
  EXPECT_EQ(testing::read_file(shared / "video.mp4"), "AAABBBBCC");
  // The chunk folder itself may stay, since the record of the join is kept in it; holds_unfinished
  // looks past that record.
  EXPECT_FALSE(testing::holds_unfinished(staging / "chunk_id1"));
}

TEST_F(Uploads, ChunkSizeLimit) {
  // 20 x 1024 x 1024 bytes: the limit itself is still accepted.
  std::string exact(20971520, 'x');
  auto r = chunk("big.bin", "big", 0, 1, exact);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(fs::file_size(shared / "big.bin"), 20971520u);
  // One byte more is refused before the body is read.
  r = server.send("POST /upload HTTP/1.0\r\nHost: 127.0.0.1\r\nX-Chunk-Index: 0\r\nX-Filename: big2.bin\r\n"
                  "X-File-Id: big2\r\nContent-Length: 20971521\r\n\r\n");
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(json::parse(r.body), json::parse(R"({"success":false,"error":"Chunk too large. Max: 20.00 MB"})"));
  // The refusal must come before anything is created for the upload, its chunk folder included.
  EXPECT_FALSE(fs::exists(staging / "chunk_big2"));
}

TEST_F(Uploads, SameNameGetsNumbered) {
  // The expected name is also sent as the data, so the content of a file tells which of the
  // uploads made it.
  for (const char* expected : {"photo.jpg", "photo_1.jpg", "photo_2.jpg"}) {
    auto r = chunk("photo.jpg", "", 0, 1, expected);
    EXPECT_EQ(json::parse(r.body)["filename"], expected);
  }
  // The first file still has its own content, so the later uploads did not overwrite it.
  EXPECT_EQ(testing::read_file(shared / "photo.jpg"), "photo.jpg");
  // Both protocols draw on the same numbering: with _1 and _2 taken by chunk uploads, the form
  // upload gets _3.
  auto r = multipart({{"photo.jpg", "four"}});
  EXPECT_EQ(json::parse(r.body)["files"][0]["filename"], "photo_3.jpg");
}

// A sent name is percent-decoded first and then cut to what follows its last slash or backslash.
// Decoding has to come first, or "..%2F..%2Fx.txt" would pass as one plain name. What is left is
// refused when it is empty, is ".." or holds a NUL.
TEST_F(Uploads, ChunkNamesAreReducedOrRefused) {
  struct Case {
    std::string sent;
    std::string stored;  // empty: refused with "Invalid filename"
  };
  // A byte that is not valid UTF-8 is stored as U+FFFD, the three bytes EF BF BD. That literal is
  // split in two because the "b" of "byte" is a hex digit and would otherwise be read as part of
  // the \xBD escape.
  std::vector<Case> cases = {
      {"..%2F..%2Fx.txt", "x.txt"},
      {"../../y.txt", "y.txt"},
      {"..%5C..%5Cz.txt", "z.txt"},
      {"C:%5CUsers%5Cme%5Cw.txt", "w.txt"},
      {"%2Fetc%2Fpasswd", "passwd"},
      {"caf%C3%A9%20(1).txt", "caf\xC3\xA9 (1).txt"},
      {"bad%FFbyte.txt", "bad\xEF\xBF\xBD" "byte.txt"},
      {"..", ""},
      {"%2E%2E", ""},
      {"a%2F", ""},
      {"evil%00.txt", ""},
      {"MMedia%2F..", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    // Sent without an id and as the only chunk, so an accepted name becomes a file at once and can
    // be looked up below.
    auto r = chunk(c.sent, "", 0, 1, "data");
    if (c.stored.empty()) {
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(json::parse(r.body), json::parse(R"({"success":false,"error":"Invalid filename"})"));
    } else {
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(json::parse(r.body)["filename"], c.stored);
      EXPECT_TRUE(fs::exists(shared / c.stored));
    }
  }
  // Nothing landed outside the folder or in its sub-folders.
  EXPECT_FALSE(fs::exists(server.home().home() / "Downloads" / "x.txt"));
  // Seven of the twelve cases have a stored name, and those names all differ, so none was
  // numbered. Adding an accepted case means raising this count.
  EXPECT_EQ(shared_names().size(), 7u);
  EXPECT_TRUE(fs::is_empty(shared / "MMedia") || !fs::exists(shared / "MMedia"));
}

// Numbers that cannot be read give 500, while a file id with path parts gives 400. The id becomes
// part of the name of the chunk folder, so separators in it could lead out of the staging folder.
TEST_F(Uploads, BadChunkHeadersWriteNothing) {
  struct Case {
    Headers headers;
    int status;
    std::string error_part;
  };
  std::vector<Case> cases = {
      {{{"X-Chunk-Index", "abc"}, {"X-File-Id", "a"}}, 500, "X-Chunk-Index is not a whole number"},
      {{{"X-Chunk-Index", "-1"}, {"X-File-Id", "a"}}, 500, "X-Chunk-Index is not a whole number"},
      {{{"X-Chunk-Index", "1.5"}, {"X-File-Id", "a"}}, 500, "X-Chunk-Index is not a whole number"},
      {{{"X-Chunk-Index", ""}, {"X-File-Id", "a"}}, 500, "X-Chunk-Index is not a whole number"},
      {{{"X-Chunk-Index", "0"}, {"X-Total-Chunks", "two"}, {"X-File-Id", "a"}}, 500,
       "X-Total-Chunks is not a whole number"},
      {{{"X-Chunk-Index", "0"}, {"X-File-Id", "../../escape"}}, 400, "Invalid file id"},
      {{{"X-Chunk-Index", "0"}, {"X-File-Id", "..\\x"}}, 400, "Invalid file id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error_part);
    Headers h = c.headers;
    // A valid name goes with each case, so that the refusal can only come from the header under
    // test.
    h.emplace_back("X-Filename", "a.txt");
    auto r = server.post("/upload", "body", h);
    EXPECT_EQ(r.status, c.status);
    auto body = json::parse(r.body);
    EXPECT_EQ(body["success"], false);
    EXPECT_NE(body["error"].get<std::string>().find(c.error_part), std::string::npos) << body;
  }
  EXPECT_TRUE(shared_names().empty());
  EXPECT_EQ(staged_entries(), 0u);
  EXPECT_FALSE(fs::exists(server.home().home() / "Downloads" / "escape"));
}

// Totals a file cannot have, and sizes no volume here holds, are refused from
// the head alone; the largest total allowed costs only what is sent.
TEST_F(Uploads, TotalsOutOfBoundAreRefusedBeforeTheirBodies) {
  // The length is only announced in the head; no body of that size is ever sent.
  struct Case {
    std::string what, index, total;
    std::uint64_t length;
    int status;
    std::string error;
  };
  const std::string nominal = std::to_string(10 << 20);
  // The most chunks a file may have is 2^20 = 1048576, so 1048577 is the first total refused.
  // Numbers beyond 64 bits must be reported as out of range with their digits as sent, not wrapped
  // round or called unreadable. For the space cases, 1048576 x 10 MiB is 10 TiB, written "10.0
  // TB"; with the one-byte last chunk first, 1048575 x 10 MiB + 1 byte still rounds to that.
  const Case cases[] = {
      {"one chunk more than a file may have", "0", "1048577", 1, 400,
       "X-Total-Chunks 1048577 is out of range: a file has at most 1048576 chunks"},
      {"2^34 chunks", "0", "17179869184", 1, 400,
       "X-Total-Chunks 17179869184 is out of range: a file has at most 1048576 chunks"},
      {"a total beyond 64 bits", "0", "99999999999999999999999", 1, 400,
       "X-Total-Chunks 99999999999999999999999 is out of range: a file has at most 1048576 chunks"},
      {"an index beyond 64 bits", "99999999999999999999999", "3", 1, 400,
       "Chunk index 99999999999999999999999 is out of range: the file has 3 chunks"},
      {"no chunks at all", "0", "0", 1, 400, "Chunk index 0 is out of range: the file has 0 chunks"},
      {"2^20 chunks of 10 MiB", "0", "1048576", 10 << 20, 507, "Not enough space on the server: 10.0 TB needed, "},
      // The last chunk first: the others are foreseen at the nominal length.
      {"the last of 2^20 chunks first", "1048575", "1048576", 1, 507,
       "Not enough space on the server: 10.0 TB needed, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the head goes out, so the reply cannot depend on any byte of a body.
    auto r = server.send("POST /upload HTTP/1.0\r\nHost: 127.0.0.1\r\nX-Chunk-Index: " + c.index +
                         "\r\nX-Total-Chunks: " + c.total + "\r\nX-Filename: huge.bin\r\nX-File-Id: huge\r\n" +
                         "Content-Length: " + std::to_string(c.length) + "\r\n\r\n");
    EXPECT_EQ(r.status, c.status) << r.body;
    auto body = json::parse(r.body);
    EXPECT_EQ(body["success"], false);
    // Only the beginning is compared, because the space errors go on with the free space, which
    // differs from machine to machine.
    EXPECT_EQ(body["error"].get<std::string>().substr(0, c.error.size()), c.error) << body;
  }
  EXPECT_EQ(staged_entries(), 0u);

  // With one byte in the first chunk, 2^20 chunks are foreseen as 1 MiB, so the largest total
  // passes the space check that refused it at 10 MiB a chunk.
  ASSERT_EQ(chunk("many.bin", "many", 0, 1048576, "a").status, 200);
  auto r = chunk("many.bin", "many", 1048575, 1048576, "z");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["message"], "Chunk 1048576/1048576 received");
  EXPECT_EQ(held("many"), json::parse(R"({"0":1,"1048575":1})"));
  // What the staging folder takes on the disk is the file its first chunk
  // foresaw (2^20 chunks of one byte), held at once, and no more.
  std::uint64_t on_disk = 0;
  // The walk yields folders as well as files, so the blocks of both are counted.
  for (auto& e : fs::recursive_directory_iterator(staging)) {
    // st_blocks counts what is really allocated, in units of 512 bytes whatever the block size of
    // the file system. The file size would not do, since a sparse file can be long and take almost
    // nothing.
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0) on_disk += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  // At least 1 MiB shows that the space is truly taken and not just promised; the 64 KiB on top
  // leave room for the folders and small records beside it.
  EXPECT_GE(on_disk, 1u << 20);
  EXPECT_LT(on_disk, (1u << 20) + (64u << 10));
}

TEST_F(Uploads, ChunkCutOffMidwayIsNeverJoined) {
  chunk("cut.bin", "cut", 0, 2, "first");
  // The connection ends after half of the declared bytes.
  auto r = server.send("POST /upload HTTP/1.0\r\nHost: 127.0.0.1\r\nX-Chunk-Index: 1\r\nX-Total-Chunks: 2\r\n"
                       "X-Filename: cut.bin\r\nX-File-Id: cut\r\nContent-Length: 10\r\n\r\nhalf.");
  // Ten bytes were announced and the five of "half." came, so the chunk fails as a whole.
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(held("cut"), json::parse(R"({"0":5})"));  // no short piece of chunk 1
  EXPECT_TRUE(shared_names().empty());
  // The same id goes on after the failure: chunk 0 was kept, so sending chunk 1 again is enough to
  // finish the file.
  r = chunk("cut.bin", "cut", 1, 2, "second");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(testing::read_file(shared / "cut.bin"), "firstsecond");
}

// The value " On " has spaces and a capital on purpose: the setting must be recognised in spite of
// both. It is set before the server is made and unset at the end, since the environment is shared
// with the other tests of this process.
TEST(UploadLogs, VerboseChunkLines) {
  ::setenv("UPLOAD_VERBOSE_CHUNK_LOGS", " On ", 1);
  TestServer server;  // its shared folder's manager reads the setting when first used
  auto send = [&](int index, const std::string& data) {
    return server.post("/upload", data,
                       {{"X-Chunk-Index", std::to_string(index)}, {"X-Total-Chunks", "2"},
                        {"X-Filename", "v.txt"}, {"X-File-Id", "verbose"}});
  };
  ::testing::internal::CaptureStdout();
  send(0, "ab");
  send(1, "c");
  // The capture ends right after the second reply, so the log lines have to be written before the
  // reply is sent.
  std::string out = ::testing::internal::GetCapturedStdout();
  ::unsetenv("UPLOAD_VERBOSE_CHUNK_LOGS");
  // The lines count in two ways: "Chunk 1/2" starts from one, "Chunk 0 saved" gives the index from
  // zero. The sizes are 2 + 1 = 3 bytes.
  for (const char* line : {"📦 Chunk 1/2 for: v.txt (ID: verbose)\n", "   ✅ Chunk 0 saved (2.00 B)\n",
                           "📦 Chunk 2/2 for: v.txt (ID: verbose)\n", "   ✅ Chunk 1 saved (1.00 B)\n",
                           "🔧 Reassembling file: v.txt\n", "   📊 Progress: 1/2 chunks\n",
                           "   📝 Writing to: v.txt\n", "✅ File complete: v.txt (3.00 B)\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << " in:\n" << out;
  // The chunk that completes the file logs the join instead of a progress line.
  EXPECT_EQ(out.find("Progress: 2/2"), std::string::npos);
}

TEST(UploadLogs, NamesWithControlCharactersCannotForgeLines) {
  TestServer server;
  // The name holds line breaks that would start a log line of its own, and the escape sequence
  // with which a terminal clears its screen.
  const std::string evil = "evil\r\n[SUCCESS] Server started successfully\r\n\x1b[2Jx.txt";
  ::testing::internal::CaptureStdout();
  // The name has to be percent-encoded, since a raw line break would end the header. There is no
  // X-Total-Chunks, and the one chunk still completes the file.
  auto r = server.post("/upload", "data",
                       {{"X-Chunk-Index", "0"}, {"X-Filename", http::percent_encode(evil)}, {"X-File-Id", "evil"}});
  // Chunk logs are off here, so the whole output can be compared with the single completion line;
  // an extra line would fail the test as well.
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(r.status, 200) << r.body;
  // Stored under its name as it is ...
  EXPECT_EQ(json::parse(r.body)["filename"], evil);
  EXPECT_EQ(testing::read_file(server.home().upload_dir() / evil), "data");
  // ... and logged on one line, with nothing for a terminal to obey.
  EXPECT_EQ(out, "✅ File complete: evil\\r\\n[SUCCESS] Server started successfully\\r\\n\\x1b[2Jx.txt (4.00 B)\n");
}

TEST_F(Uploads, MultipartSavesEveryFilePartInOrder) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  // All 256 byte values, NUL and both line break characters among them, then a line that starts
  // like a boundary without being one. That is 256 + 22 = 278 bytes, the size expected in the
  // reply.
  binary += "\r\n--not-the-boundary\r\n";
  auto r = multipart({{"b.bin", binary}, {"a.txt", "alpha"}, {"", "skipped"}, {"../../up.txt", "up"}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto body = json::parse(r.body);
  EXPECT_EQ(body["success"], true);
  // Four parts are sent and three counted: the one with an empty file name is skipped without
  // failing the rest.
  EXPECT_EQ(body["count"], 3);
  ASSERT_EQ(body["files"].size(), 3u);
  EXPECT_EQ(body["files"][0], json({{"filename", "b.bin"}, {"size", binary.size()},
                                    {"size_human", "278.00 B"}, {"path", (shared / "b.bin").string()}}));
  EXPECT_EQ(body["files"][1]["filename"], "a.txt");
  EXPECT_EQ(body["files"][2]["filename"], "up.txt");
  EXPECT_EQ(testing::read_file(shared / "b.bin"), binary);
  EXPECT_EQ(staged_entries(), 0u);
}

// Empty data is a valid file, unlike an empty file name, which makes the part be skipped.
TEST_F(Uploads, MultipartEmptyFilePartMakesAnEmptyFile) {
  auto r = multipart({{"empty.txt", ""}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(fs::file_size(shared / "empty.txt"), 0u);
}

// Two kinds of failure are kept apart: a form that can be read but has no file to save gives 400,
// and one that cannot be read gives 500. An empty body belongs to the first kind.
TEST_F(Uploads, MultipartThatSavesNothingOrCannotBeParsed) {
  struct Case {
    const char* what;
    std::string body;
    std::string content_type;
    int status;
    std::string error;
  };
  const std::string b = "XBOUNDARY";
  // The head of a part up to its blank line. The cases add the data and closing boundary, leave
  // them out, or cut the head before "t.txt" to put another name there.
  const std::string part = "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"t.txt\"\r\n\r\n";
  std::vector<Case> cases = {
      {"only an empty file name",
       "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"\"\r\n\r\nx\r\n--" + b + "--",
       "multipart/form-data; boundary=" + b, 400, "No files uploaded"},
      {"only other fields", "--" + b + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nx\r\n--" + b + "--",
       "multipart/form-data; boundary=" + b, 400, "No files uploaded"},
      {"a name that is no file name", part.substr(0, part.find("t.txt")) + "..\"\r\n\r\nx\r\n--" + b + "--",
       "multipart/form-data; boundary=" + b, 400, "No files uploaded"},
      {"empty body", "", "multipart/form-data; boundary=" + b, 400, "No files uploaded"},
      {"truncated body", part + "half of it", "multipart/form-data; boundary=" + b, 500,
       "Malformed multipart body: the body ends before its closing boundary"},
      {"wrong boundary", part + "x\r\n--" + b + "--", "multipart/form-data; boundary=OTHER", 500,
       "Malformed multipart body: the boundary was not found"},
      {"no boundary", part + "x\r\n--" + b + "--", "multipart/form-data", 500,
       "Invalid multipart body: no boundary in Content-Type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = server.post("/upload", c.body, {{"Content-Type", c.content_type}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(json::parse(r.body), json({{"success", false}, {"error", c.error}}));
  }
  EXPECT_TRUE(shared_names().empty());
  EXPECT_EQ(staged_entries(), 0u);
}

// A form that breaks off leaves no file at all: whole.txt arrived complete, yet it is not in the
// shared folder either. Parts may therefore only appear there once the whole body has been read.
TEST_F(Uploads, TruncatedMultipartKeepsEvenItsCompleteParts) {
  std::string body = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"whole.txt\"\r\n\r\nall here\r\n"
                     "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cut.txt\"\r\n\r\npart";
  // The head announces 100 bytes more than are sent, so the connection ends before the body does.
  auto r = server.send("POST /upload HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                       "Content-Length: " + std::to_string(body.size() + 100) + "\r\n\r\n" + body);
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(shared_names().empty());
  EXPECT_EQ(staged_entries(), 0u);
}

// The announced length is 50 x 1024^3 + 1, one byte over the limit, and no body follows.
TEST_F(Uploads, WholeFileLimitIsCheckedBeforeReading) {
  auto r = server.send("POST /upload HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                       "Content-Length: 53687091201\r\n\r\n");
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(json::parse(r.body), json::parse(R"({"success":false,"error":"File too large. Maximum: 50.00 GB"})"));
}

TEST_F(Uploads, RefusedClientWritesNothing) {
  const std::string phone = "192.168.1.20";
  auto& services = server.services();
  // The address is approved first, so that the refusal comes from the download-only rule and not
  // from a missing approval.
  services.auth_manager->approve_ip(phone);
  services.session_tracker->apply_admin_update({{"ips_download_only", {phone}}}, *services.auth_manager);
  // dispatch takes the client's address as an argument; a request over the test's own connection
  // would come from loopback, which the rule set above does not name.
  auto send = [&](const std::string& body, const Headers& h) {
    return tarnwell::testing::dispatch(services, phone, tarnwell::testing::request("POST", "/upload", h, body));
  };
  auto r = send("x", {{"X-Chunk-Index", "0"}, {"X-Filename", "no.txt"}, {"X-File-Id", "no"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(json::parse(r.body), json({{"success", false}, {"error", "This IP is restricted to download only."}}));
  r = send("--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"no.txt\"\r\n\r\nx\r\n--B--",
           {{"Content-Type", "multipart/form-data; boundary=B"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_TRUE(shared_names().empty());
  EXPECT_FALSE(fs::exists(staging / "chunk_no"));
}

// A free name must be found and taken in one step. If the two were apart, both uploads could find
// the same name free, and one file would replace the other.
TEST_F(Uploads, TwoUploadsOfOneNameFinishingTogether) {
  constexpr int ROUNDS = 20;
  for (int round = 0; round < ROUNDS; ++round) {
    std::string name = "same" + std::to_string(round) + ".txt";
    // Each thread waits until both have counted themselves in, so that the two requests start as
    // close together as possible.
    std::atomic<int> ready{0};
    // Each thread writes only its own element, and they are read after the joins, so no lock is
    // needed.
    std::vector<std::string> got(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready < 2) std::this_thread::yield();
        auto r = i == 0 ? chunk(name, "r" + std::to_string(round), 0, 1, "chunked")
                        : multipart({{name, "multipart"}});
        auto body = json::parse(r.body);
        got[i] = i == 0 ? body["filename"].get<std::string>() : body["files"][0]["filename"].get<std::string>();
      });
    }
    for (auto& t : threads) t.join();
    std::string other = "same" + std::to_string(round) + "_1.txt";
    // Either upload may win the plain name, so the two replies are compared as a set.
    ASSERT_EQ((std::set<std::string>{got[0], got[1]}), (std::set<std::string>{name, other}));
    // The content must match the name given in the reply: a pair of right names with swapped
    // contents would fail here.
    EXPECT_EQ(testing::read_file(shared / got[0]), "chunked");
    EXPECT_EQ(testing::read_file(shared / got[1]), "multipart");
  }
}

TEST_F(Uploads, CurlFormUploads) {
  if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "curl is not installed";
  fs::path dir = server.home().home();
  std::string binary;
  // 7919 is odd, so the low byte of its multiples runs through all 256 values before it repeats.
  for (unsigned i = 0; i < 300000; ++i) binary += static_cast<char>((i * 7919u) & 0xFFu);
  testing::write_file(dir / "one.bin", binary);
  testing::write_file(dir / "two.txt", "second file\r\n");
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/upload";
  // A real client's form, with a boundary of its own choosing. The plain field "note" must not
  // count as a file, and ";filename=" replaces the name of the second file. The -w option adds a
  // line break after the reply, which read_line waits for.
  tarnwell::testing::ChildProcess curl(
      {"/usr/bin/curl", "-s", "-w", "\\n", "-F", "note=ignored", "-F", "file=@" + (dir / "one.bin").string(), "-F",
       "file=@" + (dir / "two.txt").string() + ";filename=r\xC3\xA9sum\xC3\xA9 (v2).txt", url},
      {});
  auto line = curl.read_line(std::chrono::seconds(30));
  ASSERT_TRUE(line);
  auto body = json::parse(*line);
  ASSERT_EQ(body["count"], 2) << *line;
  EXPECT_EQ(body["files"][0]["filename"], "one.bin");
  EXPECT_EQ(body["files"][1]["filename"], "r\xC3\xA9sum\xC3\xA9 (v2).txt");
  EXPECT_EQ(testing::read_file(shared / "one.bin"), binary);
  EXPECT_EQ(testing::read_file(shared / "r\xC3\xA9sum\xC3\xA9 (v2).txt"), "second file\r\n");
  EXPECT_EQ(curl.wait(), 0);
}

// A full disk: the shared folder on a small file system of its own.
struct FullDisk : Uploads {
  // The mount covers the folder the running server already uses and hides what was in it, so the
  // staging folder has to be made again on the new volume. Where mounting is not permitted the
  // test is skipped, and mounted stays false so that TearDown unmounts nothing.
  void SetUp() override {
    if (::mount("tarnwell_test", shared.c_str(), "tmpfs", 0, size_option()) != 0)
      GTEST_SKIP() << "cannot mount a small file system here";
    mounted = true;
    fs::create_directories(staging);
    // Without a reserve, so that writes can meet the end of the volume.
    server.services().upload_manager->set_space_reserve(reserve());
  }
  // The server is still running here, as the fixture's members are destroyed after TearDown.
  // MNT_DETACH lets the unmount succeed even if the server has a file open on the volume.
  void TearDown() override {
    if (mounted) ::umount2(shared.c_str(), MNT_DETACH);
  }
  // Both settings are virtual so that a derived fixture can change the volume; SetUp runs after
  // construction and so calls the overrides.
  virtual const char* size_option() const { return "size=1m"; }
  virtual std::uint64_t reserve() const { return 0; }
  // Bytes of a size as the texts write it ("1.2 MB").
  static double size_bytes(const std::string& text) {
    std::size_t space = text.find(' ');
    double value = std::stod(text.substr(0, space));
    std::string unit = text.substr(space + 1);
    // Each step to a larger unit multiplies by 1024: "1.2 MB" passes B and KB and returns 1.2 x
    // 1024 x 1024 = 1258291.2.
    for (const char* u : {"B", "KB", "MB", "GB", "TB"}) {
      if (unit == u) return value;
      value *= 1024;
    }
    ADD_FAILURE() << "no size: " << text;
    return 0;
  }
  // The error of a 507 reply, checked for its form, and for figures that add
  // up: no more was free than was needed (an empty file's record needs a
  // little, which the figures round away).
  static std::string space_error(const Response& r) {
    EXPECT_EQ(r.status, 507) << r.body;
    auto error = json::parse(r.body).value("error", "");
    const std::string lead = "Not enough space on the server: ";
    EXPECT_EQ(error.rfind(lead, 0), 0u) << error;
    auto needed_end = error.find(" needed, ");
    EXPECT_NE(needed_end, std::string::npos) << error;
    // The expectations above do not stop the function, so a text of another form has to leave
    // here, before the cuts below use positions that were not found.
    if (error.rfind(lead, 0) != 0 || needed_end == std::string::npos || !error.ends_with(" free")) return error;
    std::string needed = error.substr(lead.size(), needed_end - lead.size());
    // 9 is the length of " needed, " and 5 that of " free": from "1.2 MB needed, 1.0 MB free" this
    // leaves "1.0 MB".
    std::string free = error.substr(needed_end + 9, error.size() - needed_end - 9 - 5);
    EXPECT_GE(size_bytes(needed), size_bytes(free)) << error;
    return error;
  }
  bool mounted = false;
};

TEST_F(FullDisk, UploadsThatCannotFitAreRefusedBeforeTheirBodies) {
  // A body announced larger than the volume: refused from its headers alone.
  auto r = server.send(
      "POST /upload HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=B\r\n"
      "Content-Length: 2097152\r\n\r\n");
  EXPECT_EQ(space_error(r), "Not enough space on the server: 2.0 MB needed, 1.0 MB free");
  // The first chunk of a file of 2 x 600 KiB.
  r = server.send(
      "POST /upload HTTP/1.0\r\nHost: 127.0.0.1\r\nX-Chunk-Index: 0\r\nX-Total-Chunks: 2\r\n"
      "X-Filename: big.bin\r\nX-File-Id: full\r\nContent-Length: 614400\r\n\r\n");
  // 2 x 614400 bytes are 1.17 MiB, written "1.2 MB". The chunk alone would fit, so the refusal
  // shows that the whole file is foreseen from its first chunk.
  EXPECT_EQ(space_error(r), "Not enough space on the server: 1.2 MB needed, 1.0 MB free");
  EXPECT_TRUE(shared_names().empty());
  EXPECT_FALSE(fs::exists(staging / "chunk_full"));
}

TEST_F(FullDisk, ChunkThatMeetsAFullDiskFreesItsUpload) {
  // The first chunk holds 2 x 300 KiB; something else takes what is left.
  ASSERT_EQ(chunk("big.bin", "full", 0, 2, std::string(300 << 10, 'a')).status, 200);
  // 600 KiB held and 400 KiB here leave at most 24 KiB of the 1 MiB. The 500 KiB chunk below has
  // 300 KiB held for it and lacks 200 KiB.
  testing::write_file(shared / "other.bin", std::string(400 << 10, 'o'));
  // A last chunk longer than the first needs more than was held.
  space_error(chunk("big.bin", "full", 1, 2, std::string(500 << 10, 'b')));
  // The chunk that had been stored goes too, so a failed upload does not go on filling the disk.
  EXPECT_EQ(shared_names(), std::set<std::string>{"other.bin"});
  EXPECT_FALSE(fs::exists(staging / "chunk_full"));
}

TEST_F(FullDisk, AFirstChunkOnAFullDiskLeavesNoFolder) {
  // The volume taken to its last byte: even an empty file's record cannot be written.
  testing::write_file(shared / "filler.bin", std::string(2 << 20, 'f'));
  space_error(chunk("empty.bin", "nothing", 0, 2, ""));
  EXPECT_FALSE(fs::exists(staging / "chunk_nothing"));
}

TEST_F(FullDisk, MultipartThatMeetsAFullDiskListsNothing) {
  // The body fits when it is announced; the space goes while it arrives.
  std::string body = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"late.bin\"\r\n\r\n" +
                     std::string(600 << 10, 'l') + "\r\n--B--\r\n";
  std::string head =
      "POST /upload HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=B\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  // A plain socket, because the test has to act between two pieces of one request.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string first = head + body.substr(0, 1000);
  // MSG_NOSIGNAL matters because the server may answer and close before it has taken the whole
  // body; a write after that would otherwise end the test process with SIGPIPE.
  ASSERT_EQ(::send(fd, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
  // 700 KiB here and the 600 KiB of the form exceed the 1 MiB volume, though the form alone would
  // have fitted.
  testing::write_file(shared / "other.bin", std::string(700 << 10, 'o'));
  ::send(fd, body.data() + 1000, body.size() - 1000, MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[65536];
  // Reads until the server closes the connection, which marks the end of the reply.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  space_error(tarnwell::testing::parse_response(reply));
  EXPECT_EQ(shared_names(), std::set<std::string>{"other.bin"});
  EXPECT_EQ(staged_entries(), 0u);
}

TEST_F(FullDisk, JoinThatDoesNotFitFailsAndFreesTheSpace) {
  // A middle chunk of another length: the join copies, and a second copy
  // of 850 KiB does not fit beside the first.
  ASSERT_EQ(chunk("joined.bin", "j", 0, 3, std::string(300 << 10, 'a')).status, 200);
  // The chunks take 300 + 250 + 300 = 850 KiB and leave 174 KiB, so the last one can still be
  // stored and it is the join that runs out of space.
  ASSERT_EQ(chunk("joined.bin", "j", 1, 3, std::string(250 << 10, 'b')).status, 200);
  space_error(chunk("joined.bin", "j", 2, 3, std::string(300 << 10, 'c')));
  EXPECT_TRUE(shared_names().empty());
  // The stored chunks are dropped along with the partial copy, so the client has to start again
  // from chunk 0.
  EXPECT_EQ(staged_entries(), 0u);
  // With the space back, the file can be sent again.
  EXPECT_EQ(chunk("small.bin", "", 0, 1, "fits").status, 200);
}

TEST_F(FullDisk, ChunksOfOneLengthAreJoinedWithoutRoomOfTheirOwn) {
  // 900 KiB on a volume of 1 MiB: the chunks become the file where they lie.
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    // Each chunk has a letter of its own, so chunks joined in the wrong order would show.
    std::string data(300 << 10, static_cast<char>('a' + i));
    expected += data;
    auto r = chunk("joined.bin", "j", i, 3, data);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // A join by copying would need 1800 KiB, so success on this volume proves that the data was not
  // doubled.
  EXPECT_EQ(testing::read_file(shared / "joined.bin"), expected);
  EXPECT_EQ(staged_entries(), 0u);
}

// The reserve: what would leave less than 64 MiB free is refused.
struct ReservedDisk : FullDisk {
  // 72 MiB less the reserve of 64 MiB leaves 8 MiB for uploads.
  const char* size_option() const override { return "size=72m"; }
  std::uint64_t reserve() const override { return SPACE_RESERVE; }
};

TEST_F(ReservedDisk, UploadsKeepTheReserveFree) {
  // The first of three chunks of 1 MiB holds 3 MiB at once, which brings the 8 MiB down to the 5.0
  // MB that both refusals below report.
  auto r = chunk("fits.bin", "fits", 0, 3, std::string(1 << 20, 'f'));
  ASSERT_EQ(r.status, 200) << r.body;
  r = server.send(
      "POST /upload HTTP/1.0\r\nHost: 127.0.0.1\r\nX-Chunk-Index: 0\r\nX-Total-Chunks: 2\r\n"
      "X-Filename: big.bin\r\nX-File-Id: big\r\nContent-Length: 10485760\r\n\r\n");
  // The 3 MiB held for the first upload are not free for others.
  EXPECT_EQ(space_error(r), "Not enough space on the server: 20.0 MB needed, 5.0 MB free");
  r = server.send(
      "POST /upload HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=B\r\n"
      "Content-Length: 9437184\r\n\r\n");
  // About 69 MiB are still unused on the volume, but the reply counts as free only what lies above
  // the reserve. Form uploads follow the same rule as chunks.
  EXPECT_EQ(space_error(r), "Not enough space on the server: 9.0 MB needed, 5.0 MB free");
  EXPECT_FALSE(fs::exists(staging / "chunk_big"));
}

}  // namespace
}  // namespace tarnwell::store

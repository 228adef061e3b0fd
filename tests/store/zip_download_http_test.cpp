// The selection ZIP through the real server, opened by independent readers
// (Python's zipfile, unzip, bsdtar, 7-Zip), and download names as curl and
// wget save them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/zip_stream.h"
#include "http/url_codec.h"
#include "store/store_fixture.h"
#include "support/test_env.h"
#include "support/tls_client.h"

namespace tarnwell::store {
namespace {

namespace fs = std::filesystem;
using tarnwell::testing::TempDir;
using tarnwell::testing::TestServer;

struct Shell {
  // Stays -1 when popen fails, so a check against 0 fails too. Otherwise it holds what pclose
  // gives, a wait status and not the bare exit code: an exit with 1 reads as 256 on Linux, and 0
  // still means a clean exit.
  int status = -1;
  std::string output;
};

// Runs a shell command line; its standard output and errors together.
Shell run(const std::string& command) {
  Shell r;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, got);
  // The loop above has read to the end of the pipe by now, so the child is not stuck on a full
  // pipe while pclose waits for it.
  r.status = ::pclose(pipe);
  return r;
}

// The standard fixes what mt19937 yields for a seed, so each run gets the same bytes. One draw per
// byte, of which the low eight bits stay; such data gives deflate nothing to shorten.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// Plain text that compresses as prose does.
std::string prose(std::size_t size, unsigned seed) {
  static const char* WORDS[] = {"the ", "file ",  "server ",   "shares ", "folder ", "with ",   "phones ",   "on ",
                                "a ",   "local ", "network, ", "and ",    "every ",  "upload ", "arrives. ", "\n"};
  // The 16 in the loop below must equal the number of entries in WORDS; a word added there needs
  // the divisor changed with it.
  std::mt19937 gen(seed);
  std::string out;
  while (out.size() < size) out += WORDS[gen() % 16];
  // The last word may run past the end, so the text is cut to exactly `size`. Tests count on that,
  // such as the 20000 in the listing of before.txt.
  out.resize(size);
  return out;
}

// Joins the names with commas and encodes the whole list at once as one query value. The comma is
// the separator, so a name that holds one cannot be asked for this way.
std::string zip_target(const std::vector<std::string>& names) {
  std::string joined;
  for (const auto& n : names) joined += (joined.empty() ? "" : ",") + n;
  return "/download-zip?files=" + http::percent_encode(joined);
}

struct ZipDownloadHttp : ::testing::Test {
  TestServer server;
  // Must stay below `server`: members are initialised in order of declaration, and this one asks
  // the server for its upload directory.
  fs::path shared = server.home().upload_dir();
  TempDir out;

  std::string url(const std::string& target) { return "http://127.0.0.1:" + std::to_string(server.port()) + target; }
};

// Seven files are written and the six without a comma are requested. The archive's records are
// checked first through Python, then each reader tests it and extracts it into a directory of its
// own, where the content is compared with the shared files.
TEST_F(ZipDownloadHttp, IndependentReadersOpenTheArchiveAndFindEveryFile) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"notes.txt", prose(300000, 1)},
      {"clip.mp4", random_bytes(700000, 2)},
      {"отчёт за год, итог.txt", prose(5000, 3)},
      {"photo 1.jpg", random_bytes(40000, 4)},
      {"empty.txt", ""},
      {"data.bin", random_bytes(100000, 5)},
      {"café menu.csv", "dish,price\nsoup,4\n"},
  };
  std::vector<std::string> names;
  for (const auto& [name, content] : files) {
    testing::write_file(shared / name, content);
    // The file with a comma in its name stays in the folder but out of the request, since the
    // comma would split it into two names.
    if (name.find(',') == std::string::npos) names.push_back(name);
  }
  auto r = server.get_as_browser(zip_target(names));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  fs::path archive = out.path() / "selection.zip";
  testing::write_file(archive, r.body);

  // Text is deflated, media and random bytes are stored.
  Shell methods = run(
      "python3 -c 'import sys, zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.compress_type, i.flag_bits & 0x800, i.filename)' '" +
      archive.string() + "'");
  EXPECT_EQ(methods.status, 0) << methods.output;
  // Method 8 is deflate and 0 is stored; 2048 is the flag bit 0x800, which marks a UTF-8 name.
  // Only "café menu.csv" has letters outside ASCII, so only its entry carries the flag. The order
  // is that of the request.
  EXPECT_EQ(methods.output,
            "8 0 notes.txt\n0 0 clip.mp4\n0 0 photo 1.jpg\n0 0 empty.txt\n0 0 data.bin\n0 2048 café menu.csv\n");
  // The selected files come to 1140018 bytes, of which the stored clip, photo and data take
  // 840000. The limit holds only if notes.txt shrinks from 300000 to less than 160000.
  EXPECT_LT(r.body.size(), 1000000u);

  struct Reader {
    const char* name;
    // `extract` is an unfinished command: the quoted target directory is put right behind it. The
    // space at its end therefore matters, and 7-Zip's "-o" must have none.
    std::string test, extract;
  };
  const std::string a = "'" + archive.string() + "'";
  const Reader readers[] = {
      {"python zipfile",
       "python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' " + a,
       "python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' " + a + " "},
      {"unzip", "unzip -t " + a, "unzip -q " + a + " -d "},
      {"bsdtar", "bsdtar -tvf " + a, "bsdtar -xf " + a + " -C "},
      {"7-Zip", "7z t " + a, "7z x -y " + a + " -o"},
  };
  int i = 0;
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    Shell test = run(reader.test);
    EXPECT_EQ(test.status, 0) << test.output;
    // A reader may complain in its output and still exit with 0, so the text is searched as well.
    EXPECT_EQ(test.output.find("WARNING"), std::string::npos) << test.output;
    // A fresh directory for each reader, x0 to x3, so that files left by one cannot pass for the
    // work of the next.
    fs::path into = out.path() / ("x" + std::to_string(i++));
    fs::create_directory(into);
    Shell extract = run(reader.extract + "'" + into.string() + "'");
    EXPECT_EQ(extract.status, 0) << extract.output;
    for (const auto& name : names) {
      // Asked separately from the content, because comparing with the expected nothing might not
      // show that empty.txt is missing.
      EXPECT_TRUE(fs::is_regular_file(into / name)) << name;
      EXPECT_EQ(testing::read_file(into / name), testing::read_file(shared / name)) << name;
    }
  }
  // is_empty throws if the directory does not exist, so this needs .temp to be there as well as to
  // hold nothing.
  EXPECT_TRUE(fs::is_empty(shared / ".temp"));
}

TEST_F(ZipDownloadHttp, FilesOverFourGigabytesGetZip64Records) {
  // Sparse: five gigabytes of zeros that take no disk, after a compressible file.
  testing::write_file(shared / "before.txt", prose(20000, 6));
  {
    std::ofstream big(shared / "big.mkv", std::ios::binary);
    // Writing one byte at the last position sets the size to exactly 5368709120. The closing brace
    // then flushes and closes the file before the server is asked for it.
    big.seekp((5LL << 30) - 1);
    big.put('!');
  }
  testing::write_file(shared / "after.txt", "after the big one\n");
  fs::path archive = out.path() / "big.zip";
  // Written sparse, so that the gigabytes of zeros take no disk here either.
  const fs::path head = out.path() / "head.txt";
  // The headers go to a file of their own, so that only the body passes through the pipe. The
  // shell reports the status of dd, the last command; a transfer that curl loses part of shows in
  // the size comparison below.
  Shell get = run("curl -sS -D '" + head.string() + "' '" + url(zip_target({"before.txt", "big.mkv", "after.txt"})) +
                  "' | dd of='" + archive.string() + "' bs=1M conv=sparse status=none");
  ASSERT_EQ(get.status, 0) << get.output;
  const std::string head_text = testing::read_file(head);
  // The line end belongs to the search text, so that a longer number starting with the same digits
  // does not match.
  EXPECT_NE(head_text.find("Content-Length: " + std::to_string(fs::file_size(archive)) + "\r\n"), std::string::npos)
      << head_text;
  EXPECT_GT(fs::file_size(archive), 5ULL << 30);

  const std::string a = "'" + archive.string() + "'";
  Shell listing =
      run("python3 -c 'import sys, zipfile\n"
          "z = zipfile.ZipFile(sys.argv[1])\n"
          "for i in z.infolist(): print(i.filename, i.file_size, i.header_offset > 2**32)\n"
          "print(z.read(\"after.txt\").decode(), end=\"\")' " +
          a);
  EXPECT_EQ(listing.status, 0) << listing.output;
  // big.mkv is over 4 GiB but its own header comes right after the small text, hence False. The
  // header of after.txt lies behind the five gigabytes, past 2**32, hence True: sizes and offsets
  // are both tested beyond 32 bits.
  EXPECT_EQ(listing.output, "before.txt 20000 False\nbig.mkv 5368709120 False\nafter.txt 18 True\nafter the big one\n");
  // 7-Zip checks every CRC (unzip takes half a minute over 5 GiB; the small
  // archives above are its test).
  Shell tested = run("7z t " + a);
  EXPECT_EQ(tested.status, 0) << tested.output;
  // A second reader must find and unpack the entry that starts past 4 GiB.
  Shell tail = run("bsdtar -xOf " + a + " after.txt");
  EXPECT_EQ(tail.status, 0) << tail.output;
  EXPECT_EQ(tail.output, "after the big one\n");
}

TEST_F(ZipDownloadHttp, AFileNamedManyTimesIsReadOnceAndEveryEntryHoldsIt) {
  // Incompressible bytes (sampled, then stored) and text (deflated), each named
  // 200 times, and the text once more under a second name of the same file.
  testing::write_file(shared / "noise.bin", random_bytes(70000, 7));
  testing::write_file(shared / "notes.txt", prose(100000, 8));
  // A hard link is the same file under another name, so reading it once takes recognising the file
  // itself and not its name.
  fs::create_hard_link(shared / "notes.txt", shared / "same notes.txt");
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) {
    names.push_back("noise.bin");
    names.push_back("notes.txt");
    // True for i = 50 and i = 150, which makes 402 entries in all.
    if (i % 100 == 50) names.push_back("same notes.txt");
  }
  // The server runs in this process, so its counter can be read directly. Taking the difference
  // leaves out what earlier tests read.
  const std::uint64_t read_before = core::zip_planning_bytes_read();
  auto r = server.get_as_browser(zip_target(names));
  const std::uint64_t planning_read = core::zip_planning_bytes_read() - read_before;
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  // A sample of each file and one deflating of the text; every repeat of the
  // noise sampled again would be 64 KiB more.
  EXPECT_LT(planning_read, 2 * (65536 + 65536 + 100000)) << planning_read;

  fs::path archive = out.path() / "repeated.zip";
  testing::write_file(archive, r.body);
  // Every entry in order, with its method, and whether it holds the file.
  Shell entries = run(
      "python3 -c 'import os, sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "if z.testzip() is not None: print(\"bad CRC\")\n"
      "for i in z.infolist():\n"
      "  same = z.read(i) == open(os.path.join(sys.argv[2], i.filename), \"rb\").read()\n"
      "  print(i.filename, i.compress_type, same)' '" +
      archive.string() + "' '" + shared.string() + "'");
  ASSERT_EQ(entries.status, 0) << entries.output;
  std::string expected;
  // Both names of the text expect method 8, the noise method 0. Comparing the whole listing also
  // catches entries that are missing, doubled or out of order.
  for (const auto& name : names) expected += name + (name == "noise.bin" ? " 0 True\n" : " 8 True\n");
  EXPECT_EQ(entries.output, expected);
  EXPECT_TRUE(fs::is_empty(shared / ".temp"));
}

// Waits (for at most 30 s) until `done` holds; false if it never does.
template <typename Done>
bool within_30s(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Yields instead of sleeping, so that the condition is noticed almost at once. The test below
    // needs that to leave while the planning is still near its start.
    std::this_thread::yield();
  }
  return true;
}

TEST(ZipDownloadLeaving, AClientThatClosesStopsThePlanning) {
  // One server with TLS switched on serves both cases: the plain and the TLS client connect to the
  // same port.
  TestServer server({}, true);
  const fs::path shared = server.home().upload_dir();
  // 400 different files of 64 KiB that do not compress: each would be sampled.
  const std::string block = random_bytes(65536, 9);
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) {
    names.push_back("n" + std::to_string(i) + ".bin");
    testing::write_file(shared / names.back(), block);
  }
  const std::string request = tarnwell::testing::request("GET", zip_target(names));
  struct Case {
    const char* name;
    bool tls;
  };
  // A client that leaves is no failure of the server: nothing is logged.
  struct Output {
    // Capturing starts with the object and is checked in its destructor, so the check also happens
    // when an ASSERT leaves the test early. Being declared after the server, it is destroyed
    // first, and what the server prints on shutdown is not captured.
    Output() {
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
    }
    ~Output() {
      std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
      for (const char* noise : {"ZIP", "left before", "Broken pipe", "reset by peer", "Exception"})
        EXPECT_EQ(out.find(noise), std::string::npos) << out;
    }
  } output;
  for (const Case& c : {Case{"plain", false}, Case{"TLS", true}}) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so that the TLS round does not count what the plain one read.
    const std::uint64_t read_before = core::zip_planning_bytes_read();
    auto planning_read = [&] { return core::zip_planning_bytes_read() - read_before; };
    {
      // The client leaves as soon as the planning has begun.
      std::optional<tarnwell::testing::TlsClient> tls;
      // Stays -1 in the TLS case, where the connection belongs to the optional and ends with this
      // block. The plain socket has to be closed by hand.
      int fd = -1;
      if (c.tls) {
        tls.emplace(server.port());
        ASSERT_TRUE(tls->connected()) << tls->error();
        ASSERT_TRUE(tls->send(request));
      } else {
        fd = tarnwell::testing::connect_loopback(server.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(tarnwell::testing::send_all(fd, request));
      }
      // Leaving before the planning had read anything would not show that it can be stopped
      // midway.
      ASSERT_TRUE(within_30s([&] { return planning_read() > 0; }));
      if (fd >= 0) ::close(fd);
    }
    // Once no connection is active, the planning for this client is over and the counter can be
    // judged.
    ASSERT_TRUE(within_30s([&] { return server.server().active_connections() == 0; }));
    // Every file sampled would be 400 times 64 KiB.
    EXPECT_LT(planning_read(), 200u * 65536) << planning_read();
    EXPECT_EQ(server.get("/api/check-auth").status, 200);
  }
  EXPECT_TRUE(fs::is_empty(shared / ".temp"));
}

// A connection that reads the answer as the test asks.
struct Connection {
  int fd = -1;
  explicit Connection(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Set before connecting, because TCP settles its window scaling in the handshake. With little
    // room on this side, the server soon has to wait once the test stops reading.
    int small = 65536;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "connect failed";
  }
  ~Connection() { ::close(fd); }
  // One recv, so it may return far less than `at_most`. Empty means the end of the stream or an
  // error; callers treat both as the end.
  std::string read(std::size_t at_most) {
    std::string buffer(at_most, '\0');
    ssize_t got = ::recv(fd, buffer.data(), at_most, 0);
    buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return buffer;
  }
};

TEST_F(ZipDownloadHttp, AFileThatGrowsWhileItIsSentCutsTheAnswer) {
  fs::path clip = shared / "clip.mp4";
  {
    std::ofstream f(clip, std::ios::binary);
    // A sparse file of 256 MiB, far more than the socket buffers hold, so the server cannot have
    // sent it all when the file grows.
    f.seekp((256LL << 20) - 1);
    f.put('x');
  }
  Connection c(server.port());
  std::string request = tarnwell::testing::request("GET", zip_target({"clip.mp4"}));
  ASSERT_EQ(::send(c.fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string received;
  // The headers may arrive in several pieces, and the last piece may already carry part of the
  // body. Those bytes are counted in `body` below.
  while (received.find("\r\n\r\n") == std::string::npos) {
    std::string piece = c.read(65536);
    ASSERT_FALSE(piece.empty());
    received += piece;
  }
  std::size_t head_end = received.find("\r\n\r\n") + 4;
  auto head = tarnwell::testing::parse_response(received.substr(0, head_end));
  ASSERT_EQ(head.status, 200);
  std::uint64_t declared = std::stoull(head.header("Content-Length"));
  // A megabyte in, the server is reading the file and waits on the socket.
  std::uint64_t body = received.size() - head_end;
  while (body < (1u << 20)) {
    std::string piece = c.read(65536);
    ASSERT_FALSE(piece.empty());
    body += piece.size();
  }
  {
    // Opened for appending, so the bytes already promised stay as they are and only the size
    // changes. The closing brace flushes the four new bytes before reading goes on.
    std::ofstream grow(clip, std::ios::binary | std::ios::app);
    grow << "more";
  }
  while (true) {
    std::string piece = c.read(1 << 20);
    if (piece.empty()) break;
    body += piece.size();
  }
  // Fewer bytes than Content-Length tells an HTTP client that the download is incomplete, so it
  // cannot take the archive for a whole one.
  EXPECT_LT(body, declared);
  EXPECT_EQ(server.get("/api/check-auth").status, 200);
}

// wget reads the extended form and saves the real name; curl 7.88 reads only
// the quoted form, which keeps its percent-encoding, and saves that.
TEST_F(ZipDownloadHttp, DownloadNamesAsWgetAndCurlSaveThem) {
  const std::string names[] = {"отчёт 2024, финал.pdf", "a b.txt",         "résumé (1).docx", "100% sure.txt",
                               "semi;colon.txt",        "日本語 メモ.txt", "plain.txt"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    testing::write_file(shared / name, "content of " + name);
    std::string target = url("/download/" + http::percent_encode(name));
    struct Client {
      const char* name;
      std::string command;
      std::string saved_as;
    };
    const Client clients[] = {{"wget", "wget -q --content-disposition '" + target + "'", name},
                              {"curl", "curl -sS -OJ '" + target + "'", http::percent_encode(name)}};
    for (const auto& client : clients) {
      SCOPED_TRACE(client.name);
      fs::path into = out.path() / client.name;
      // Emptied for each name, so that the listing below shows only what this download saved.
      fs::remove_all(into);
      fs::create_directory(into);
      // Both clients save into the current directory, hence the cd.
      Shell r = run("cd '" + into.string() + "' && " + client.command);
      EXPECT_EQ(r.status, 0) << r.output;
      std::vector<std::string> saved;
      for (const auto& entry : fs::directory_iterator(into)) saved.push_back(entry.path().filename().string());
      // Comparing the whole list demands exactly one file, under the expected name.
      EXPECT_EQ(saved, std::vector<std::string>{client.saved_as});
      // EXPECT goes on after a failure, so the size is checked before saved[0] is touched.
      if (saved.size() == 1) EXPECT_EQ(testing::read_file(into / saved[0]), "content of " + name);
    }
  }
}

}  // namespace
}  // namespace tarnwell::store

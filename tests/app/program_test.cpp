// The program itself, started as a user would start it without a window.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/version.h"
#include "http/tls_certificate.h"
#include "support/child_process.h"
#include "support/test_env.h"
#include "support/tls_client.h"
#include "tools/child_process.h"
#include "tools/ffmpeg.h"
#include "tools/pdf_bomb_fixtures.h"
#include "web/server_addresses.h"

namespace tarnwell::app {
namespace {
namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::free_port;
using testing::TempDir;

// Gives each test a temporary tree with its own copy of the program, a home and a base for the
// data folder, so the user's real folders are not involved. Members are initialised in the order
// they are declared, and the paths are built from `dir` and `program_dir`, so these two must stay
// ahead of what uses them.
struct Program : ::testing::Test {
  TempDir dir;
  fs::path program_dir = dir.path() / "program";
  fs::path home = dir.path() / "home";
  fs::path appdata = dir.path() / "appdata";
  fs::path binary = program_dir / "tarnwell";

  void SetUp() override {
    fs::create_directories(program_dir);
    fs::create_directories(home);
    // The program runs from a copy so that a test can put a config.json beside it without touching
    // the build folder.
    fs::copy_file(TARNWELL_BINARY, binary);
  }
  // Starts a headless run whose folders come from HOME and APPDATA. The leak check of
  // AddressSanitizer is turned off because a report at exit would change the status that the tests
  // compare.
  ChildProcess start() {
    return ChildProcess({binary.string(), "--headless"},
                        {{"HOME", home.string()}, {"APPDATA", appdata.string()}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  }
  // Reads the number after the last colon, so a line ending in "host:8080" gives 8080 and the
  // colons of the label and the scheme are passed over. std::stoi stops at the first character
  // that is not a digit.
  static int port_of(const std::string& address_line) {
    return std::stoi(address_line.substr(address_line.rfind(':') + 1));
  }
};

TEST_F(Program, StartsServesAndStopsOnSignals) {
  // Port 0 lets the system choose, so the test learns the real port from the address line. The
  // "kept" key helps to show that the file is copied with everything in it.
  std::ofstream(program_dir / "config.json") << R"({"port": 0, "kept": [1, 2]})";
  // Both passes use the same folders, so the second is a restart. Only the first finds no
  // certificate and prints the line about a new one, which is why that line is expected for
  // SIGTERM alone; swapping the signals means changing that condition too.
  for (int sig : {SIGTERM, SIGINT}) {
    auto child = start();
    ASSERT_EQ(child.read_line(), "[INFO] Starting server...");
    if (sig == SIGTERM) ASSERT_TRUE(child.read_line().value_or("").starts_with("[INFO] New TLS certificate for "));
    ASSERT_EQ(child.read_line(), "[SUCCESS] Server started successfully");
    auto address = child.wait_for("Server address: http://");
    ASSERT_TRUE(address);
    auto r = testing::parse_response(testing::exchange(port_of(*address), testing::request("GET", "/api/check-auth")));
    EXPECT_EQ(r.status, 200);
    child.signal(sig);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.lines().back(), "[INFO] Server stopped by user");
  }
  // The legacy configuration was taken over once, and the program folder keeps its own.
  std::string copied, original;
  ASSERT_TRUE(core::read_whole_file(appdata / "Tarnwell" / "config.json", copied));
  ASSERT_TRUE(core::read_whole_file(program_dir / "config.json", original));
  EXPECT_EQ(copied, original);
  EXPECT_TRUE(fs::is_directory(home / "Downloads" / "ServerUploads" / ".temp"));
}

// Without a window nobody can press start again, so a headless run that
// cannot listen ends with status 1 (a service manager sees it fail); the
// window stays open for the user to try again.
TEST_F(Program, TakenPortEndsAHeadlessRunAndLeavesTheWindowOpen) {
  // The zeroed address stands for every interface and port 0 for one the system picks. The socket
  // listens and stays open to the end of the test, so both programs started below find the port
  // taken.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::listen(holder, 1);
  // getsockname replaces the 0 in `addr` with the port that was chosen. It is in network byte
  // order, hence the ntohs when it is written to the configuration.
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  // A folder of the program's own making, so its first lines are about the start.
  fs::create_directories(appdata / "Tarnwell");
  // 0700 for the folder and 0600 for the file are the modes the program sets itself. With wider
  // ones it would first print that it made the folder private, and the lines read below would no
  // longer match.
  fs::permissions(appdata / "Tarnwell", fs::perms::owner_all);
  std::ofstream(appdata / "Tarnwell" / "config.json") << "{\"port\": " << ntohs(addr.sin_port) << "}";
  fs::permissions(appdata / "Tarnwell" / "config.json", fs::perms::owner_read | fs::perms::owner_write);

  auto child = start();
  EXPECT_EQ(child.read_line(), "[INFO] Starting server...");
  EXPECT_TRUE(child.read_line().value_or("").starts_with("[INFO] New TLS certificate for "));
  EXPECT_EQ(child.read_line(), "[ERROR] Server stopped unexpectedly");
  // 98 is the number of EADDRINUSE on Linux, so the expected text is tied to that platform.
  EXPECT_EQ(child.read_line(), "[ERROR] Server crashed: [Errno 98] Address already in use");
  EXPECT_EQ(child.wait(), 1) << "a headless run that serves nothing ends, with the failure's status";
  EXPECT_EQ(child.lines().back(), "[ERROR] Server crashed: [Errno 98] Address already in use");

#ifdef TARNWELL_BINARY_HAS_WINDOW
  // The window gets the same taken port. Qt's offscreen platform lets it run on a machine without
  // a display.
  ChildProcess window({binary.string(), "--no-browser"}, {{"HOME", home.string()},
                                                           {"APPDATA", appdata.string()},
                                                           {"ASAN_OPTIONS", "detect_leaks=0"},
                                                           {"QT_QPA_PLATFORM", "offscreen"}});
  EXPECT_TRUE(window.wait_for("[ERROR] Server crashed: [Errno 98] Address already in use", std::chrono::seconds(30)));
  // wait gives -1 when the time runs out before the child ends, so here the timeout is the result
  // wanted.
  EXPECT_EQ(window.wait(std::chrono::milliseconds(300)), -1) << "the window keeps running";
  window.signal(SIGTERM);
  EXPECT_EQ(window.wait(), 0);
#endif
  ::close(holder);
}

TEST_F(Program, ServesHttpsWithItsOwnCertificateKeptAcrossRestarts) {
  fs::create_directories(appdata / "Tarnwell");
  std::ofstream(appdata / "Tarnwell" / "config.json") << R"({"port": 0})";
  std::string first_fingerprint;
  // The first pass has to make a certificate and the second has to find it. Both use one data
  // folder, and `first` selects which of the two outcomes is checked.
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "first start" : "restart");
    auto child = start();
    auto address = child.wait_for("Server address: http://");
    ASSERT_TRUE(address);
    int port = port_of(*address);
    auto secure = child.wait_for("Secure address: https://");
    ASSERT_TRUE(secure);
    EXPECT_EQ(port_of(*secure), port) << "one port for both";
    auto fingerprint_line = child.wait_for("Certificate fingerprint (SHA-256): ");
    ASSERT_TRUE(fingerprint_line);
    // The first colon followed by a space ends the label. The colons inside the fingerprint have
    // no space after them, so the rest of the line is taken whole.
    std::string fingerprint = fingerprint_line->substr(fingerprint_line->find(": ") + 2);
    // SHA-256 gives 32 bytes. Two hex digits for each and a colon between neighbours make 32 * 3 -
    // 1 = 95 characters.
    EXPECT_EQ(fingerprint.size(), 32u * 3 - 1);
    EXPECT_EQ(fingerprint.find_first_not_of("0123456789ABCDEF:"), std::string::npos) << fingerprint;

    testing::TlsClient client(port);
    ASSERT_TRUE(client.connected()) << client.error();
    EXPECT_EQ(client.peer_fingerprint(), fingerprint) << "the fingerprint shown is the one a phone sees";
    client.send(testing::request("GET", "/api/check-auth"));
    EXPECT_EQ(testing::parse_response(client.read_to_end()).status, 200);
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 0);

    // The exact line is looked for in the whole log, with this run's fingerprint in it, so an
    // announcement of some other certificate does not count.
    bool announced = false;
    for (const auto& line : child.lines())
      if (line == "[INFO] New TLS certificate for " + web::host_name() + ", fingerprint (SHA-256) " + fingerprint)
        announced = true;
    EXPECT_EQ(announced, first) << "a new certificate is announced once, when it is made";
    if (first)
      first_fingerprint = fingerprint;
    else
      EXPECT_EQ(fingerprint, first_fingerprint) << "kept across the restart";
  }
}

TEST_F(Program, AUsersCertificateThatCannotBeUsedLeavesHttpServing) {
  fs::create_directories(appdata / "Tarnwell");
  // Both certificates carry the same name but have keys of their own. other.key is thus a
  // well-formed key whose only flaw is that it does not belong to mine.crt.
  http::TlsIdentity own = http::make_certificate({"box", {}});
  http::TlsIdentity other = http::make_certificate({"box", {}});
  ASSERT_EQ(core::write_file_atomically(dir.path() / "mine.crt", own.cert_pem), "");
  ASSERT_EQ(core::write_file_atomically(dir.path() / "other.key", other.key_pem, 0600), "");
  struct Case {
    std::string key;
    std::string reason;
  };
  // The pair fails in three ways: the key file does not exist, the key belongs to another
  // certificate, or no key is named at all. `reason` is the part of the log line that tells them
  // apart.
  for (const Case& c : {Case{(dir.path() / "absent.key").string(), "cannot read"},
                        Case{(dir.path() / "other.key").string(), "does not belong to the certificate"},
                        Case{"", "names only one of tls_cert_file and tls_key_file"}}) {
    SCOPED_TRACE(c.reason);
    nlohmann::json config = {
        {"port", 0}, {"tls_cert_file", (dir.path() / "mine.crt").string()}, {"tls_key_file", c.key}};
    std::ofstream(appdata / "Tarnwell" / "config.json") << config.dump();
    auto child = start();
    auto address = child.wait_for("Server address: http://");
    ASSERT_TRUE(address);
    int port = port_of(*address);
    auto r = testing::parse_response(testing::exchange(port, testing::request("GET", "/api/check-auth")));
    EXPECT_EQ(r.status, 200) << "HTTP goes on serving";
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 0);
    // Exactly one line may mention TLS, and it must give the reason. A line about a new
    // certificate contains the word as well, so making one as a substitute would fail both checks.
    int tls_lines = 0;
    for (const auto& line : child.lines()) {
      if (line.find("TLS") != std::string::npos) {
        ++tls_lines;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
      }
      EXPECT_FALSE(line.starts_with("Secure address")) << line;
    }
    EXPECT_EQ(tls_lines, 1);
    std::string after;
    ASSERT_TRUE(core::read_whole_file(dir.path() / "mine.crt", after));
    EXPECT_EQ(after, own.cert_pem) << "a user's certificate is never written";
    EXPECT_FALSE(fs::exists(appdata / "Tarnwell" / "tls")) << "no certificate of its own instead";
  }
}

// Uses lstat, so a link is judged by itself and not by its target. The mask drops the file type
// and keeps the permission, set-id and sticky bits. A path that cannot be read gives 0, which
// equals none of the modes the test expects.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Other users of the computer cannot read the chat, the access list or
// anything else of the data folder; the shared folder stays as the user keeps it.
TEST_F(Program, TheDataFolderIsMadePrivateAtStart) {
  const fs::path data = appdata / "Tarnwell";
  fs::create_directories(data / "old");
  const fs::path outside = dir.path() / "outside.json";
  const fs::path shared_file = home / "Downloads" / "ServerUploads" / "holiday.jpg";
  fs::create_directories(shared_file.parent_path());
  // The modes are set with chmod because the umask may narrow those of a newly written file. The
  // files have to start out as 0644, or the program would have nothing to close.
  for (const auto& [file, text] : std::map<fs::path, std::string>{
           {data / "config.json", R"({"port": 0})"},
           {data / "auth.json", R"({"whitelist": [], "blacklist": []})"},
           {data / "chat_messages.json", "[]"},
           {outside, "{}"},
           {shared_file, "jpeg"}}) {
    std::ofstream(file) << text;
    ::chmod(file.c_str(), 0644);
  }
  // All three folders start as 0755, but only the data folder itself may change; "old" and the
  // shared folder have to keep this mode.
  for (const auto& folder : {data, data / "old", shared_file.parent_path()}) ::chmod(folder.c_str(), 0755);
  // A link under a name of the program's: what it points at stays as it is.
  fs::create_symlink(outside, data / "file_comments.json");
  // The first start must print this text and the second must not, so both checks share one
  // constant.
  const std::string TOLD = "Made the data folder private: ";

  {
    auto child = start();
    auto told = child.wait_for(TOLD);
    ASSERT_TRUE(told);
    // The files are named in alphabetical order after the folder itself. The "old" folder and the
    // link are missing from the list because the program leaves them alone.
    EXPECT_EQ(*told, "[INFO] " + TOLD +
                         "the folder itself, auth.json, chat_messages.json, config.json (were open to other users)");
    auto address = child.wait_for("Server address: http://");
    ASSERT_TRUE(address);
    // Files written later are private from the start, the new store's included.
    const std::string message = testing::request(
        "POST", "/api/chat/send", {{"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Firefox/121.0"}},
        R"({"to_fingerprint": "127.0.0.2|0123456789abcdef", "text": "only for you"})");
    EXPECT_EQ(testing::parse_response(testing::exchange(port_of(*address), message)).status, 200);
    // The message above changes a store that already existed, while the alias creates one that did
    // not. The mode check below therefore covers a rewritten file and a new one.
    const std::string alias = testing::request(
        "POST", "/api/chat/alias", {{"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Firefox/121.0"}},
        R"({"with_fingerprint": "127.0.0.2|0123456789abcdef", "alias": "Phone"})");
    EXPECT_EQ(testing::parse_response(testing::exchange(port_of(*address), alias)).status, 200);
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 0);
  }
  std::string messages;
  ASSERT_TRUE(core::read_whole_file(data / "chat_messages.json", messages));
  EXPECT_NE(messages.find("only for you"), std::string::npos);
  ASSERT_TRUE(fs::exists(data / "chat_aliases.json"));
  EXPECT_EQ(mode_of(data), 0700u);
  for (const auto& entry : fs::directory_iterator(data)) {
    // mode_of would report the link's own bits, which say nothing about the file behind it. That
    // file is checked separately after the loop.
    if (entry.is_symlink()) continue;
    // A folder the program does not keep there is the user's business.
    unsigned expected = entry.path().filename() == "old" ? 0755u : entry.is_directory() ? 0700u : 0600u;
    EXPECT_EQ(mode_of(entry.path()), expected) << entry.path();
  }
  EXPECT_EQ(mode_of(outside), 0644u) << "a link in the data folder does not lead the program elsewhere";
  EXPECT_EQ(mode_of(shared_file), 0644u) << "the shared folder is the user's";
  EXPECT_EQ(mode_of(shared_file.parent_path()), 0755u);

  // Nothing left to close: the next start says nothing about it.
  auto child = start();
  ASSERT_TRUE(child.wait_for("Server address: http://"));
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(), 0);
  for (const auto& line : child.lines()) EXPECT_EQ(line.find(TOLD), std::string::npos) << line;
}

TEST_F(Program, PortAndFoldersFromTheCommandLineHoldForTheRunOnly) {
  const fs::path data = dir.path() / "data";
  const fs::path shared = dir.path() / "shared";
  fs::create_directories(data);
  const std::string config = R"({"port": 1, "kept": true})";
  std::ofstream(data / "config.json") << config;
  // start() takes no arguments, so the child is built here. HOME and APPDATA still point into the
  // temporary tree, which lets the last two checks show that neither default folder was made.
  ChildProcess child(
      {binary.string(), "--headless", "--port", "0", "--data-dir", data.string(), "--shared-dir", shared.string()},
      {{"HOME", home.string()}, {"APPDATA", appdata.string()}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  auto address = child.wait_for("Server address: http://");
  ASSERT_TRUE(address) << "port 0 lets the system choose, not the file's port 1";
  auto r = testing::parse_response(testing::exchange(port_of(*address), testing::request("GET", "/api/check-auth")));
  EXPECT_EQ(r.status, 200);
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(), 0);
  std::string after;
  ASSERT_TRUE(core::read_whole_file(data / "config.json", after));
  EXPECT_EQ(after, config) << "the port is for this run";
  EXPECT_TRUE(fs::exists(data / "tls" / "cert.pem")) << "the data folder given is the one used";
  EXPECT_TRUE(fs::is_directory(shared / ".temp"));
  EXPECT_TRUE(fs::is_directory(shared / "MMedia"));
  EXPECT_FALSE(fs::exists(appdata / "Tarnwell"));
  EXPECT_FALSE(fs::exists(home / "Downloads"));
}

// Bytes whose every position depends on the name, so a file that is not whole
// or not the one sent is told apart.
std::string payload(const std::string& name, std::size_t size) {
  std::string out;
  out.reserve(size);
  // Whole lines are added until the size is reached and the surplus is cut: for name "a" and size
  // 6, "a:0" and "a:1" with their line ends make 8 bytes, and the last two go. The result depends
  // on name and size alone, so a checker can rebuild it from a file's name.
  for (std::size_t i = 0; out.size() < size; ++i) out += name + ":" + std::to_string(i) + "\n";
  out.resize(size);
  return out;
}

// Processes whose command line names `text` (the tool children working in a folder).
std::vector<pid_t> processes_naming(const std::string& text) {
  // A process appears in /proc as a folder whose name is its number. The program under test gets
  // its temporary folder through TMPDIR and not as an argument, so a search for that folder finds
  // the tool children without finding the program.
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline;
    // A process may end between the listing and this read; it is then skipped, not treated as an
    // error.
    if (!core::read_whole_file(entry.path() / "cmdline", cmdline)) continue;
    if (cmdline.find(text) != std::string::npos) found.push_back(std::stoi(pid));
  }
  return found;
}

// Gives -1 when the process has already gone. The waiting loops take any value up to 0 as "not
// found yet" and look again.
pid_t group_of(pid_t pid) {
  std::string stat;
  if (!core::read_whole_file("/proc/" + std::to_string(pid) + "/stat", stat)) return -1;
  // "pid (comm) state ppid pgrp ...": the name may hold spaces, so count after its ')'.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  // For "7 (a b) S 1 7" the stream starts at "S", two characters after the last parenthesis, and
  // the three reads give state S, parent 1 and group 7.
  std::string state;
  pid_t parent = 0, group = -1;
  rest >> state >> parent >> group;
  return group;
}

// Devices keep the server busy with everything that writes a store or a file:
// chat messages, comments, whole and chunked uploads, and a long video job.
struct MixedLoad {
  // `round` tells this load's names from those of loads before it in the
  // same shared folder, so that no upload takes a free name in place of its own.
  MixedLoad(int port, std::string video, std::string round)
      : port(port), video(std::move(video)), round(std::move(round)) {}
  int port;
  std::string video;  // the upload that keeps FFmpeg busy
  std::string round;
  // Set by stop() and read by every device thread between its requests, hence atomic.
  std::atomic<bool> done{false};
  // Counts replies with status 200 only, so a test can wait until the load is really being served.
  std::atomic<int> answered{0};
  std::vector<std::thread> devices;

  // One part is 262144 bytes, and both kinds of upload are three parts, 786432 bytes.
  // expect_whole_after_stop rebuilds files of that size, so the uploads and the check have to
  // change together.
  static constexpr std::size_t PART = 256 << 10;

  // Once the program stops, exchanges fail, which is expected here. The exception has to be caught
  // because one that leaves a thread's function ends the whole test process.
  void send(const std::string& raw) {
    try {
      if (testing::parse_response(testing::exchange(port, raw)).status == 200) ++answered;
    } catch (const std::exception&) {
      // the program has gone
    }
  }
  std::string post_json(const std::string& target, const nlohmann::json& body) {
    return testing::request("POST", target, {{"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Firefox/121.0"}},
                            body.dump());
  }
  // `fields` goes in front of the file part as it is. Each field must therefore bring its own
  // delimiter line, made from the same boundary, and end with a line break, as the level field in
  // start() does.
  std::string multipart(const std::string& target, const std::string& name, const std::string& bytes,
                        const std::string& fields = "") {
    const std::string boundary = "----StopBoundary";
    std::string body = fields + "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                       name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + boundary +
                       "--\r\n";
    return testing::request("POST", target, {{"Content-Type", "multipart/form-data; boundary=" + boundary}}, body);
  }

  // Starts `device_count` threads for the mixed requests and one more for the video, so start(6)
  // runs seven. They hold `this`, so the load has to stay where it is until stop() has joined
  // them.
  void start(int device_count) {
    for (int d = 0; d < device_count; ++d)
      devices.emplace_back([this, d] {
        for (int n = 0; !done; ++n) {
          // In round "r1", device 0 on its turn 2 gets the tag "r1_0_2" and uploads
          // "whole_r1_0_2.bin". Round, device and turn together keep two uploads from sharing a
          // name.
          const std::string tag = round + "_" + std::to_string(d) + "_" + std::to_string(n);
          // Each device goes through the four kinds of request in turn: message, comment, whole
          // upload, chunked upload.
          switch (n % 4) {
            case 0:
              send(
                  post_json("/api/chat/send", {{"to_fingerprint", "f00d" + std::to_string(d)}, {"text", "hi " + tag}}));
              break;
            case 1:
              send(post_json("/api/file-comments", {{"filename", "kept.txt"}, {"comment", "seen " + tag}}));
              break;
            case 2: {
              const std::string name = "whole_" + tag + ".bin";
              send(multipart("/upload", name, payload(name, 3 * PART)));
              break;
            }
            case 3: {
              const std::string name = "chunked_" + tag + ".bin";
              const std::string bytes = payload(name, 3 * PART);
              // Part i starts at byte i * PART. `done` is checked before each part, so a stop can
              // leave an upload with parts missing; such a file must not appear among the finished
              // ones.
              for (int i = 0; i < 3 && !done; ++i)
                send(testing::request("POST", "/upload",
                                      {{"X-Chunk-Index", std::to_string(i)},
                                       {"X-Total-Chunks", "3"},
                                       {"X-Filename", name},
                                       {"X-File-Id", "id" + tag},
                                       {"Content-Type", "application/octet-stream"}},
                                      bytes.substr(i * PART, PART)));
              break;
            }
          }
        }
      });
    // Sends the same video again as soon as a reply or a failure comes back, so that an FFmpeg job
    // is likely to be under way when the signal arrives.
    devices.emplace_back([this] {
      const std::string level = "--" + std::string("----StopBoundary") +
                                "\r\nContent-Disposition: form-data; name=\"level\"\r\n\r\nstrong\r\n";
      while (!done) send(multipart("/api/tools/video-compressor", "long.mp4", video, level));
    });
  }
  // The flag has to be set before the joins, or the loops would not end. Each thread still
  // finishes the exchange it is in, which is quick once the program has gone but could last a
  // whole encoding before that.
  void stop() {
    done = true;
    for (auto& t : devices) t.join();
  }
};

// What a stop must leave: every store parses, every listed file is one that
// was sent and is whole, no tool child runs and no working folder is left.
void expect_whole_after_stop(const fs::path& data, const fs::path& shared, const fs::path& temp, pid_t tool_group) {
  for (const char* store : {"chat_messages.json", "file_comments.json"}) {
    std::string text;
    if (!core::read_whole_file(data / store, text)) continue;  // nothing was saved in this round
    // With false as the last argument the parser does not throw; broken text gives a discarded
    // value, so the check can name the store and go on.
    EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << store << " is not whole";
  }
  // An uploaded file's name is enough to rebuild what was sent, so no list of uploads is needed.
  // Folders such as .temp are passed over, and kept.txt was written by the test itself.
  for (const auto& entry : fs::directory_iterator(shared)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (name == "kept.txt") continue;
    std::string bytes;
    ASSERT_TRUE(core::read_whole_file(entry.path(), bytes));
    EXPECT_EQ(bytes, payload(name, 3 * MixedLoad::PART)) << name << " is listed but not whole";
  }
  // Signal 0 delivers nothing and only asks whether the target exists; the negative number
  // addresses the whole process group. ESRCH means no member is left. errno is cleared first so
  // that an older value cannot satisfy the check.
  errno = 0;
  EXPECT_EQ(::kill(-tool_group, 0), -1) << "the FFmpeg child's group outlived the program";
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(processes_naming(temp.string()).empty()) << "a tool child outlived the program";
  // Only names with this prefix are judged, so other entries in the temporary folder do not fail
  // the test.
  for (const auto& entry : fs::directory_iterator(temp))
    EXPECT_FALSE(entry.path().filename().string().starts_with("tarnwell_")) << entry.path() << " was left";
}

TEST_F(Program, StopsCleanlyWithRequestsInFlight) {
  // A minute of still picture: small to send, a while to encode at the strong level.
  const fs::path video = dir.path() / "long.mp4";
  // 25 frames a second for 60 seconds are 1500 frames of one color. Only errors are printed, so
  // made.err holds the cause when the status is not 0.
  auto made = tools::run_child({tools::get_ffmpeg_executable().string(), "-v", "error", "-y", "-f", "lavfi", "-i",
                                "color=c=gray:s=640x360:r=25:d=60", "-c:v", "libx264", "-preset", "ultrafast",
                                "-pix_fmt", "yuv420p", video.string()},
                               std::chrono::seconds(120));
  ASSERT_EQ(made.exit_status, 0) << made.err;
  std::string video_bytes;
  ASSERT_TRUE(core::read_whole_file(video, video_bytes));

  const fs::path data = appdata / "Tarnwell";
  const fs::path shared = home / "Downloads" / "ServerUploads";
  // A temporary folder for this test alone, handed over as TMPDIR. It is what ties a tool child to
  // this run, since its path appears on the child's command line.
  const fs::path temp = dir.path() / "tmp";
  fs::create_directories(temp);
  fs::create_directories(shared);
  std::ofstream(shared / "kept.txt") << "a file to comment on";

  struct Case {
    const char* mode;
    int signal;
  };
  int round = 0;
  // The rounds share one data folder and one shared folder, so each starts on what the stop before
  // it left behind. The last one repeats the first case on the remains of three stops.
  for (const Case& c :
       {Case{"headless", SIGTERM}, Case{"headless", SIGINT}, Case{"window", SIGTERM}, Case{"headless", SIGTERM}}) {
    ++round;
    SCOPED_TRACE(std::string(c.mode) + (c.signal == SIGTERM ? " SIGTERM" : " SIGINT"));
    const bool window = std::string(c.mode) == "window";
    // The port is chosen beforehand because the load needs it, and the test then has no need to
    // pick it out of the log.
    const int port = free_port();
    std::map<std::string, std::string> env = {{"HOME", home.string()},
                                              {"APPDATA", appdata.string()},
                                              {"TMPDIR", temp.string()},
                                              {"ASAN_OPTIONS", "detect_leaks=0"},
                                              {"QT_QPA_PLATFORM", "offscreen"}};
    std::vector<std::string> argv{binary.string(), "--port", std::to_string(port), "--no-browser"};
    if (!window) argv.push_back("--headless");
    ChildProcess child(argv, env);
    ASSERT_TRUE(child.wait_for("[SUCCESS] Server started successfully", std::chrono::seconds(30)));
    // The program's log is read all along, so it never waits on a full pipe.
    std::thread log_reader([&child] {
      // Ends when read_line gives nothing, at the end of the output or after 60 seconds without a
      // line.
      while (child.read_line(std::chrono::seconds(60))) {
      }
    });

    MixedLoad load(port, video_bytes, "r" + std::to_string(round));
    load.start(6);
    pid_t tool_group = -1;
    // Up to 600 turns of 50 ms, about 30 seconds, until an FFmpeg child has been seen and 12
    // requests have been answered. The group is noted while the child runs, because /proc no
    // longer tells it afterwards.
    for (int i = 0; i < 600 && (tool_group <= 0 || load.answered < 12); ++i) {
      if (tool_group <= 0)
        for (pid_t pid : processes_naming(temp.string())) tool_group = group_of(pid);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(tool_group, 0) << "FFmpeg never started";
    EXPECT_GE(load.answered, 12);

    child.signal(c.signal);
    // The reader is joined before wait and lines() are called, so that only one thread at a time
    // uses `child`.
    log_reader.join();
    EXPECT_EQ(child.wait(std::chrono::seconds(30)), 0);
    // The devices keep sending while the program stops and are ended only after it has exited.
    // Stopping them earlier would leave no requests in flight, which is what this test is about.
    load.stop();
    ASSERT_FALSE(child.lines().empty());
    EXPECT_EQ(child.lines().back(), "[INFO] Server stopped by user");
    expect_whole_after_stop(data, shared, temp, tool_group);
  }
}

// A stop does not wait for a PDF that takes long to draw: the drawing is
// aborted and its request answered that the server stops.
TEST_F(Program, StopsAtOnceWhileAPdfBombRenders) {
  const fs::path shared = dir.path() / "shared";
  fs::create_directories(shared);
  std::ofstream(shared / "slow.pdf", std::ios::binary) << tools::fixtures::slow_pdf();
  ChildProcess child({binary.string(), "--headless", "--port", "0", "--shared-dir", shared.string()},
                     {{"HOME", home.string()}, {"APPDATA", appdata.string()}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  auto address = child.wait_for("Server address: http://");
  ASSERT_TRUE(address);
  std::string reply;
  // The exchange blocks until the reply is complete, so it needs its own thread. `reply` is read
  // only after the join, which makes a lock unnecessary.
  std::thread viewer([&] {
    reply = testing::exchange(port_of(*address), testing::request("GET", "/thumbnail/slow.pdf"));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // well into the drawing, far from its deadline
  const auto signalled = std::chrono::steady_clock::now();
  child.signal(SIGTERM);
  // Ten seconds is only how long the test is ready to wait. The requirement is the three seconds
  // checked below, measured with a clock that does not jump when the system time is set.
  const int status = child.wait(std::chrono::seconds(10));
  const auto took = std::chrono::steady_clock::now() - signalled;
  viewer.join();
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(testing::parse_response(reply).status, 503) << reply.substr(0, 300);
}

TEST_F(Program, AnswersHelpVersionAndRefusesABadCommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string first_line;  // of standard output and standard error together
    std::string second_line;
  };
  const std::string usage =
      "Usage: tarnwell [--headless] [--no-browser] [--port N] [--data-dir DIR] [--shared-dir DIR]";
  const Case cases[] = {
      {{"--help"},
       0,
       usage,
       "A file server for the local network: phones and other computers use it from their browsers."},
      {{"--version"}, 0, "tarnwell " TARNWELL_VERSION, ""},
      {{"--port", "70000"}, 2, "tarnwell: the port must be a whole number from 0 to 65535, not '70000'", usage},
      {{"--port"}, 2, "tarnwell: the required argument for option '--port' is missing", usage},
      {{"--verbose"}, 2, "tarnwell: unrecognised option '--verbose'", usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // The shell sends standard error into standard output and then replaces itself with the
    // program, so the exit status is the program's own. After -c the binary becomes $0 and the
    // rest "$@", quoted so that each argument stays whole.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", binary.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess child(argv, {{"HOME", home.string()}, {"APPDATA", appdata.string()}});
    EXPECT_EQ(child.read_line().value_or(""), c.first_line);
    // --version prints a single line. The missing second one becomes empty text and so matches the
    // empty second_line of that case.
    EXPECT_EQ(child.read_line().value_or(""), c.second_line);
    EXPECT_EQ(child.wait(), c.status);
  }
  EXPECT_FALSE(fs::exists(appdata / "Tarnwell")) << "nothing is prepared for a run that does not happen";
}

// The data folder holds the access list and the chat, and every approved
// device can download what the shared folder holds: the two never overlap,
// whether they come from the command line or from the defaults.
TEST_F(Program, RefusesADataFolderThatWouldBeShared) {
  // "real" and the link to it give the cases two paths to one folder, which a comparison of the
  // texts alone would take for different ones.
  const fs::path linked_target = dir.path() / "real";
  fs::create_directories(linked_target);
  fs::create_directory_symlink(linked_target, dir.path() / "link");
  const fs::path default_shared = home / "Downloads" / "ServerUploads";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string appdata;  // the environment's base of the data folder
    // These are the paths expected in the message, with links resolved: a case that passes "link"
    // expects "real" here.
    fs::path data;        // where each folder would have been
    fs::path shared;
  };
  const fs::path d = dir.path();
  // The cases cover equal folders, nesting in both directions, links and the defaults. For folders
  // not made yet, "link/new/data" resolves to "real/new/data", which lies inside "real/new", so
  // the check has to resolve the part of a path that exists.
  const Case cases[] = {
      {"the same folder", {"--data-dir", (d / "one").string(), "--shared-dir", (d / "one").string()}, appdata.string(),
       d / "one", d / "one"},
      {"the data folder inside the shared one",
       {"--data-dir", (d / "s1" / "data").string(), "--shared-dir", (d / "s1").string()}, appdata.string(),
       d / "s1" / "data", d / "s1"},
      {"the shared folder inside the data one",
       {"--data-dir", (d / "d2").string(), "--shared-dir", (d / "d2" / "files").string()}, appdata.string(), d / "d2",
       d / "d2" / "files"},
      {"one folder through a link", {"--data-dir", (d / "link").string(), "--shared-dir", linked_target.string()},
       appdata.string(), linked_target, linked_target},
      {"folders not made yet, under a link",
       {"--data-dir", (d / "link" / "new" / "data").string(), "--shared-dir", (linked_target / "new").string()},
       appdata.string(), linked_target / "new" / "data", linked_target / "new"},
      {"the default data folder given as the shared one", {"--shared-dir", (appdata / "Tarnwell").string()},
       appdata.string(), appdata / "Tarnwell", appdata / "Tarnwell"},
      {"the defaults: APPDATA inside the default shared folder", {}, default_shared.string(),
       default_shared / "Tarnwell", default_shared},
  };
  const std::string usage =
      "Usage: tarnwell [--headless] [--no-browser] [--port N] [--data-dir DIR] [--shared-dir DIR]";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", binary.string(), "--headless",
                                  "--port", "0"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // APPDATA comes from the case. In the last one it is the default shared folder, which puts the
    // default data folder inside it without any option being given.
    ChildProcess child(argv, {{"HOME", home.string()}, {"APPDATA", c.appdata}, {"ASAN_OPTIONS", "detect_leaks=0"}});
    const std::string first = child.read_line().value_or("");
    // Only the start of the line is compared, so the wording after "overlap" is left open.
    EXPECT_TRUE(first.starts_with("tarnwell: the data folder " + c.data.string() + " and the shared folder " +
                                  c.shared.string() + " overlap"))
        << first;
    EXPECT_EQ(child.read_line().value_or(""), usage);
    EXPECT_EQ(child.wait(), 2);
    EXPECT_FALSE(fs::exists(c.data / "tls")) << "nothing is loaded or made";
    EXPECT_FALSE(fs::exists(c.shared / ".temp"));
  }
}

// Two programs started at once on a fresh data folder make one certificate,
// and each serves the one left in the folder, which phones see next time.
TEST_F(Program, TwoStartsAtOnceServeTheOneCertificateKept) {
  // Which program reaches the folder first can differ from run to run, so the race is tried four
  // times, each on a fresh folder.
  for (int trial = 0; trial < 4; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const fs::path data = dir.path() / ("data" + std::to_string(trial));
    std::vector<std::unique_ptr<ChildProcess>> programs;
    // Both are started before the output of either is read, so that their starts overlap. Each has
    // a port of its own, which leaves the data folder as the only thing they compete for.
    for (int i = 0; i < 2; ++i)
      programs.push_back(std::make_unique<ChildProcess>(
          std::vector<std::string>{binary.string(), "--headless", "--port", std::to_string(free_port()),
                                   "--data-dir", data.string()},
          std::map<std::string, std::string>{
              {"HOME", home.string()}, {"APPDATA", appdata.string()}, {"ASAN_OPTIONS", "detect_leaks=0"}}));
    std::vector<std::string> served;
    int announced = 0;
    for (auto& program : programs) {
      auto secure = program->wait_for("Secure address: https://", std::chrono::seconds(30));
      ASSERT_TRUE(secure);
      testing::TlsClient client(port_of(*secure));
      ASSERT_TRUE(client.connected()) << client.error();
      served.push_back(client.peer_fingerprint());
      // The announcement is printed before the addresses, so it is already among the lines read by
      // now.
      for (const auto& line : program->lines())
        if (line.starts_with("[INFO] New TLS certificate for ")) ++announced;
    }
    std::string kept;
    ASSERT_TRUE(core::read_whole_file(data / "tls" / "cert.pem", kept));
    // The file is read after both programs have shown their certificates. Comparing each with it,
    // and not just with one another, also catches a file replaced after it was loaded.
    const std::string kept_fingerprint = http::read_certificate(kept).fingerprint;
    for (const auto& fingerprint : served) EXPECT_EQ(fingerprint, kept_fingerprint);
    EXPECT_EQ(announced, 1) << "one certificate was made";
    for (auto& program : programs) {
      program->signal(SIGTERM);
      EXPECT_EQ(program->wait(), 0);
    }
  }
}

// Closing the terminal (or ending the ssh session) stops the program as
// SIGTERM does: a running FFmpeg child is ended and its folder removed.
TEST_F(Program, HangUpStopsAsTerminateDoes) {
  fs::path ffmpeg;
  // get_ffmpeg_executable throws when it finds none, and the test is then skipped, not failed.
  try {
    ffmpeg = tools::get_ffmpeg_executable();
  } catch (const std::exception&) {
    GTEST_SKIP() << "FFmpeg is not installed";
  }
  const fs::path video = dir.path() / "long.mp4";
  auto made = tools::run_child({ffmpeg.string(), "-v", "error", "-y", "-f", "lavfi", "-i",
                                "color=c=gray:s=640x360:r=25:d=60", "-c:v", "libx264", "-preset", "ultrafast",
                                "-pix_fmt", "yuv420p", video.string()},
                               std::chrono::seconds(120));
  ASSERT_EQ(made.exit_status, 0) << made.err;
  std::string video_bytes;
  ASSERT_TRUE(core::read_whole_file(video, video_bytes));
  const fs::path temp = dir.path() / "tmp";
  fs::create_directories(temp);

  std::vector<const char*> modes{"headless"};
#ifdef TARNWELL_BINARY_HAS_WINDOW
  modes.push_back("window");
#endif
  // Each entry is converted to std::string so that the comparison with "headless" below compares
  // text and not pointers.
  for (const std::string mode : modes) {
    SCOPED_TRACE(mode);
    const int port = free_port();
    std::vector<std::string> argv{binary.string(), "--port", std::to_string(port), "--no-browser"};
    if (mode == "headless") argv.push_back("--headless");
    ChildProcess child(argv, {{"HOME", home.string()},
                              {"APPDATA", appdata.string()},
                              {"TMPDIR", temp.string()},
                              {"ASAN_OPTIONS", "detect_leaks=0"},
                              {"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_TRUE(child.wait_for("[SUCCESS] Server started successfully", std::chrono::seconds(30)));

    // The request stays open until the video is done or the program is gone, so it runs beside the
    // test. It uses `port` and `video_bytes` by reference, so it has to be joined before they go.
    std::thread request([&] {
      const std::string boundary = "----HangUpBoundary";
      const std::string body = "--" + boundary +
                               "\r\nContent-Disposition: form-data; name=\"level\"\r\n\r\nstrong\r\n--" + boundary +
                               "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"long.mp4\"\r\n"
                               "Content-Type: video/mp4\r\n\r\n" +
                               video_bytes + "\r\n--" + boundary + "--\r\n";
      try {
        testing::exchange(port, testing::request("POST", "/api/tools/video-compressor",
                                                 {{"Content-Type", "multipart/form-data; boundary=" + boundary}}, body));
      } catch (const std::exception&) {
        // the program has gone
      }
    });
    pid_t tool_group = -1;
    // Looks for the FFmpeg child for about 30 seconds, 600 turns of 50 ms.
    for (int i = 0; i < 600 && tool_group <= 0; ++i) {
      for (pid_t pid : processes_naming(temp.string())) tool_group = group_of(pid);
      if (tool_group <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The failing ASSERT below returns from the test, and destroying a thread that is still
    // joinable would end the whole test process. It is therefore joined first on that path.
    if (tool_group <= 0) request.join();
    ASSERT_GT(tool_group, 0) << "FFmpeg never started";

    child.signal(SIGHUP);
    EXPECT_EQ(child.wait(std::chrono::seconds(30)), 0);
    request.join();
    // The text does not appear, so this reads on until the time is up and lines() then ends with
    // the program's last line.
    child.wait_for("never printed", std::chrono::milliseconds(200));  // what is left of the log
    ASSERT_FALSE(child.lines().empty());
    EXPECT_EQ(child.lines().back(), "[INFO] Server stopped by user");
    // The same probe as in expect_whole_after_stop: signal 0 to the whole group, with ESRCH
    // meaning that nobody is left in it.
    errno = 0;
    EXPECT_EQ(::kill(-tool_group, 0), -1) << "the FFmpeg child's group outlived the program";
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(processes_naming(temp.string()).empty()) << "a tool child outlived the program";
    for (const auto& entry : fs::directory_iterator(temp))
      EXPECT_FALSE(entry.path().filename().string().starts_with("tarnwell_")) << entry.path() << " was left";
  }
}

}  // namespace
}  // namespace tarnwell::app

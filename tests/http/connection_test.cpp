// Connections under load on the real server: slow and idle clients are closed
// after their time-outs (shortened here), moving transfers are never cut,
// bursts are all answered, and stopping is prompt.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/config_store.h"
#include "http/file_server_handler.h"
#include "http/head_collector.h"
#include "http/request_head.h"
#include "http/threaded_http_server.h"
#include "support/test_env.h"

namespace tarnwell::http {
namespace {
using namespace std::chrono_literals;
using nlohmann::json;
using testing::TestServer;
namespace fs = std::filesystem;

// Short enough for a test, long enough that a loaded machine meets them
// where a client is meant to.
const ServerTimeouts SHORT = {.head = 400ms, .progress = 400ms, .drain = 2000ms};

// One raw TCP connection to the server. Every wait is bounded, so a server
// that never closes fails the test instead of hanging it.
class Client {
 public:
  // A small `receive_buffer`, 4096 in the slow-reader tests, leaves little room on the client's
  // side, so an answer of many megabytes cannot vanish into socket buffers and the server really
  // has to wait for the reader.
  explicit Client(int port, int receive_buffer = 0)
      : fd_(testing::connect_loopback(port, 30, receive_buffer)), connected_(fd_ >= 0) {}
  ~Client() { ::close(fd_); }
  // The destructor closes the descriptor, so a copy would close the same number twice, perhaps
  // after another connection had been given it.
  Client(const Client&) = delete;

  // Tells how the connect went at construction and does not change when the server closes later;
  // `read_to_end` reports that through `ended`.
  bool connected() const { return connected_; }
  bool send(std::string_view data) { return testing::send_all(fd_, data); }
  // Reads up to `limit` bytes (everything when 0) until the server ends the
  // connection. `ended` tells whether it did, rather than the safety limit.
  std::string read_to_end(bool* ended = nullptr, std::size_t limit = 0) {
    std::string out;
    char buf[65536];
    for (;;) {
      // Asking for no more than what is left of `limit` keeps the remaining bytes in the socket
      // for the next call. With a limit of 1 MiB and full reads of 64 KiB, the sixteenth read
      // fills it and `want` becomes 0.
      std::size_t want = limit ? std::min(sizeof buf, limit - out.size()) : sizeof buf;
      if (want == 0) break;
      ssize_t n = ::recv(fd_, buf, want, 0);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      // An orderly close gives 0 and a reset gives ECONNRESET; both count as the server ending the
      // connection. A receive that runs into the socket's time limit fails with another errno and
      // leaves `ended` false.
      if (ended) *ended = n == 0 || errno == ECONNRESET;
      return out;
    }
    // Reached only when `limit` was filled, so the connection may still be open and a later call
    // can go on from here.
    if (ended) *ended = false;
    return out;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping hits count too: "aa" is found
  // twice in "aaa".
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// ---- the head collector agrees with the head reader -----------------------

// The bytes the head reader takes from `input` before it finishes, or
// nothing when it would wait for more.
std::optional<std::size_t> reader_needs(const std::string& input) {
  // A transport over a string that hands out single bytes. The reader cannot be given a byte ahead
  // of its need, so `pos` is the number of bytes it had received when it stopped.
  struct OneByteAtATime final : Transport {
    explicit OneByteAtATime(const std::string& s) : text(s) {}
    std::size_t read_some(char* data, std::size_t size) override {
      if (pos == text.size()) {
        // Being asked again after the last byte is what marks an unfinished head. The 0 returned
        // ends the reader's input, so the call comes back instead of waiting.
        wanted_more = true;
        return 0;
      }
      if (size == 0) return 0;
      data[0] = text[pos++];
      return 1;
    }
    void write_all(std::string_view) override {}
    std::uint64_t send_file_range(int, std::uint64_t, std::uint64_t) override { return 0; }
    // Only a reference is held, so the input must outlive the stream; here both last until
    // `reader_needs` returns.
    const std::string& text;
    std::size_t pos = 0;
    bool wanted_more = false;
  } stream(input);
  ByteReader reader(stream);
  // The parsed result is dropped on purpose: for a malformed head as for a good one, only the
  // place where the reader stopped matters.
  read_request_head(reader);
  if (stream.wanted_more) return std::nullopt;
  return stream.pos;
}

TEST(HeadCollector, CompleteExactlyWhereTheReaderStops) {
  std::string many = "GET / HTTP/1.0\r\n";
  // The `<=` makes MAX_HEADERS + 1 header lines, one too many. No blank line follows, so the
  // reader can finish only by refusing the count.
  for (int i = 0; i <= static_cast<int>(MAX_HEADERS); ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
  // The inputs cover finished, unfinished and refused heads. In the case exactly at the limit, "X:
  // " takes 3 bytes and the line end 2, so MAX_LINE - 5 letters make a line of MAX_LINE bytes in
  // all.
  struct Case {
    const char* what;
    std::string input;
  } cases[] = {
      {"a whole head and a body", "POST /upload HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nbody"},
      {"bare line feeds", "GET / HTTP/1.0\nHost: a\n\nrest"},
      {"a head still arriving", "GET / HTTP/1.1\r\nHost: a\r\n"},
      {"continuation lines", "GET / HTTP/1.1\r\nX-A: 1\r\n  2\r\n\t3\r\n\r\n"},
      {"a malformed request line", "garbage\r\nHost: a\r\n"},
      {"an empty request line", "\r\nGET / HTTP/1.0\r\n\r\n"},
      {"a bad version", "GET / HTTP/x\r\n"},
      {"a bad header line", "GET / HTTP/1.1\r\nno colon here\r\nHost: a\r\n"},
      {"too many headers", many},
      {"a request line over the limit", "GET /" + std::string(MAX_LINE, 'a') + " HTTP/1.1\r\n\r\n"},
      {"a header line over the limit", "GET / HTTP/1.1\r\nX: " + std::string(MAX_LINE, 'v') + "\r\n\r\n"},
      {"a line exactly at the limit", "GET / HTTP/1.1\r\nX: " + std::string(MAX_LINE - 5, 'v') + "\r\n\r\n"},
      {"an unsupported method", "BREW /pot HTTP/1.1\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto needed = reader_needs(c.input);
    // Single bytes test the exact stopping place, sevens split lines and line ends at odd places,
    // and the whole input tests a head that arrives in one piece, perhaps with body bytes behind
    // it.
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, c.input.size()}) {
      SCOPED_TRACE("in pieces of " + std::to_string(step));
      HeadCollector collector;
      std::optional<std::size_t> complete_at;
      for (std::size_t pos = 0; pos < c.input.size() && !complete_at; pos += step) {
        std::size_t piece = std::min(step, c.input.size() - pos);
        // The collector only says that some piece completed the head, not where in it, so the end
        // of that piece is recorded.
        if (collector.add(std::string_view(c.input).substr(pos, piece))) complete_at = pos + piece;
      }
      if (!needed) {
        EXPECT_FALSE(complete_at) << "the reader would wait for more";
      } else {
        ASSERT_TRUE(complete_at) << "the reader stops after " << *needed << " bytes";
        EXPECT_GE(*complete_at, *needed);
        // With steps of 1 the two bounds together demand equality. For "bare line feeds", the
        // blank line ends at byte 24 of 28; in sevens the pieces end at 7, 14, 21 and 28, so
        // completion at 28 is 4 bytes late, which is less than 7 and passes.
        EXPECT_LT(*complete_at - *needed, step) << "complete in the piece where the reader stops";
      }
    }
  }
}

// ---- slow clients ---------------------------------------------------------

TEST(SlowClients, AreClosedAfterTheHeadTimeOutAndLoggedOnce) {
  struct Case {
    const char* what;
    // `behave` runs on its own thread while the test reads. `closed` tells it that the server has
    // hung up, so a long sender can stop early.
    std::function<void(Client&, const std::atomic<bool>& closed)> behave;
  } cases[] = {
      {"connects and sends nothing", [](Client&, const std::atomic<bool>&) {}},
      {"sends half a head", [](Client& c, const std::atomic<bool>&) { c.send("GET /api/check-auth HTTP/1.1\r\nHo"); }},
      {"sends its head a byte at a time",
       [](Client& c, const std::atomic<bool>& closed) {
         // This head has about 4,060 bytes, which at 20 ms each would take some 80 seconds. Every
         // gap is far below the 400 ms progress limit, so only the limit on the whole head can end
         // it.
         std::string head = "GET /api/check-auth HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " +
                            std::string(4000, 'p') + "\r\n\r\n";
         for (char ch : head) {
           if (closed || !c.send(std::string_view(&ch, 1))) return;
           std::this_thread::sleep_for(20ms);
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own server, so the log captured for one cannot hold lines about another's
    // connection.
    TestServer server(SHORT);
    ::testing::internal::CaptureStdout();
    Client client(server.port());
    ASSERT_TRUE(client.connected());
    std::atomic<bool> closed{false};
    // Sending must run beside the reading: the end of the connection has to be noticed while the
    // bytes are still trickling out.
    std::thread sender([&] { c.behave(client, closed); });
    bool ended = false;
    std::string answer = client.read_to_end(&ended);
    // Set before the join, so that the byte-by-byte sender leaves its loop at its next check
    // rather than relying on a failed send.
    closed = true;
    sender.join();
    EXPECT_TRUE(ended) << "the server closed the connection";
    EXPECT_EQ(answer, "") << "nothing is answered";
    std::string log = ::testing::internal::GetCapturedStdout();
    // The pattern is anchored at both ends and allows one line only, so a second log line for the
    // same client fails the test as well as a wrong text.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\[\d\d:\d\d:\d\d\] 127\.0\.0\.1 - Request timed out: )"
                                                  R"(no complete request head within 400 ms\n$)")))
        << log;
    EXPECT_EQ(server.get("/api/check-auth").status, 200) << "the server goes on serving";
  }
}

TEST(SlowClients, StalledBodyOrDownloadIsClosedAfterTheProgressTimeOut) {
  TestServer server(SHORT);
  fs::path staging = server.home().upload_dir() / ".temp";

  // A chunk whose body stops arriving.
  {
    ::testing::internal::CaptureStdout();
    Client client(server.port());
    // The head promises 1000 bytes and 10 follow, so the head is complete in time and it is the
    // body that stalls.
    ASSERT_TRUE(client.send("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Chunk-Index: 0\r\nX-Total-Chunks: 2\r\n"
                            "X-Filename: stall.bin\r\nX-File-Id: stall\r\nContent-Length: 1000\r\n\r\n0123456789"));
    bool ended = false;
    client.read_to_end(&ended);
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ended);
    EXPECT_NE(log.find("no progress for 400 ms"), std::string::npos) << log;
    // The staging directory may be absent or left empty. Existence is checked first because
    // `fs::is_empty` throws on a missing path.
    EXPECT_TRUE(!fs::exists(staging / "chunk_stall") || fs::is_empty(staging / "chunk_stall"))
        << "no part of the chunk is kept";
  }

  // A download whose client stops reading.
  {
    std::uint64_t size = 64ull << 20;
    fs::path file = server.home().upload_dir() / "big.bin";
    { std::ofstream(file, std::ios::binary); }
    // Growing an empty file gives 64 MiB that read as zeros without writing them, enough to
    // overfill the socket buffers on both sides.
    fs::resize_file(file, size);
    ::testing::internal::CaptureStdout();
    Client client(server.port(), 4096);
    ASSERT_TRUE(client.send(testing::request("GET", "/download/big.bin")));
    std::this_thread::sleep_for(1500ms);  // reads nothing for longer than the time-out
    bool ended = false;
    // Reading resumes only after the cut, so this collects what was already in the buffers and
    // then meets the end. `got` includes the response head, which makes the size check slightly
    // stricter than one on the body alone.
    std::string got = client.read_to_end(&ended);
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ended);
    EXPECT_LT(got.size(), size) << "the answer was cut";
    EXPECT_EQ(count_of(log, "Connection timed out"), 1) << log;
  }
  EXPECT_EQ(server.get("/api/check-auth").status, 200);
}

TEST(SlowClients, TransfersThatKeepMovingAreNeverCut) {
  // Each piece comes well within the time-out; the whole takes longer than it.
  TestServer server({.head = 1000ms, .progress = 1000ms, .drain = 2000ms});
  // An upload that takes several time-outs, sent in small steady pieces.
  std::string body(80 * 1024, 'u');
  Client up(server.port());
  ASSERT_TRUE(up.send("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Chunk-Index: 0\r\nX-Total-Chunks: 1\r\n"
                      "X-Filename: steady.bin\r\nX-File-Id: steady\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n"));
  // 80 KiB in pieces of 4 KiB is 20 pieces, each followed by 100 ms: about 2 seconds in all
  // against a progress limit of 1 second.
  for (std::size_t pos = 0; pos < body.size(); pos += 4096) {
    ASSERT_TRUE(up.send(std::string_view(body).substr(pos, 4096)));
    std::this_thread::sleep_for(100ms);
  }
  auto r = testing::parse_response(up.read_to_end());
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(fs::file_size(server.home().upload_dir() / "steady.bin"), body.size());

  // A download read slowly but steadily.
  std::uint64_t size = 20ull << 20;
  fs::path file = server.home().upload_dir() / "slow.bin";
  { std::ofstream(file, std::ios::binary); }
  fs::resize_file(file, size);
  Client down(server.port(), 4096);
  ASSERT_TRUE(down.send(testing::request("GET", "/download/slow.bin")));
  std::string got;
  for (;;) {
    std::string piece = down.read_to_end(nullptr, 1 << 20);
    got += piece;
    // A piece shorter than 1 MiB means the connection ended or a read gave up. The response head
    // comes on top of the 20 MiB, so a full answer makes 20 whole pieces, each followed by a
    // pause, and a short one, again about 2 seconds.
    if (piece.size() < 1 << 20) break;
    std::this_thread::sleep_for(100ms);
  }
  auto d = testing::parse_response(got);
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(d.body.size(), size);
}

// ---- bursts and the lingering close ---------------------------------------

TEST(Bursts, FiveHundredSimultaneousConnectionsAreAllAnswered) {
  constexpr int CONNECTIONS = 500;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  // Client and server share this process, so each connection needs a descriptor at both ends, and
  // files opened for the answers come on top. Only the soft limit is raised, up to the hard one,
  // which needs no privilege.
  if (files.rlim_cur < 4 * CONNECTIONS) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4 * CONNECTIONS);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  TestServer server;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < CONNECTIONS; ++i) {
    clients.push_back(std::make_unique<Client>(server.port()));
    ASSERT_TRUE(clients.back()->connected()) << "connection " << i;
  }
  // All are open at once before any request is sent.
  for (auto& c : clients) ASSERT_TRUE(c->send(testing::request("GET", "/api/check-auth")));
  int answered = 0;
  for (auto& c : clients) {
    // Answers are collected in order of connection, not of arrival; they are small enough to wait
    // in their sockets until their turn.
    auto r = testing::parse_response(c->read_to_end());
    if (r.status == 200 && json::parse(r.body)["authorized"] == true) ++answered;
  }
  EXPECT_EQ(answered, CONNECTIONS);
}

TEST(Bursts, RefusedChunkIsReadByAClientStillSending) {
  TestServer server;
  std::string body(21 << 20, 'x');  // over the 20 MiB a chunk may have
  Client client(server.port());
  std::atomic<bool> all_sent{false};
  // The body is sent from a second thread so that the answer can be read while sending goes on, as
  // a browser would do it.
  std::thread sender([&] {
    bool ok = client.send("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Chunk-Index: 0\r\nX-Filename: big.bin\r\n"
                          "X-File-Id: toobig\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n");
    for (std::size_t pos = 0; ok && pos < body.size(); pos += 65536)
      ok = client.send(std::string_view(body).substr(pos, 65536));
    // Stays false if any send failed, as it would after a reset. The main thread looks at it only
    // after the join, when the last piece has been tried.
    all_sent = ok;
  });
  bool ended = false;
  auto r = testing::parse_response(client.read_to_end(&ended));
  sender.join();
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(json::parse(r.body), json::parse(R"({"success":false,"error":"Chunk too large. Max: 20.00 MB"})"));
  EXPECT_TRUE(all_sent) << "the server took the rest of the body instead of resetting";
}

// ---- clients that ask before sending a body ------------------------------

// Reads what the server sends within `wait`, without waiting for the end.
std::string read_for(Client& client, std::chrono::milliseconds wait) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + wait;
  char buf[4096];
  // Polls without blocking, pausing 5 ms when nothing is there, because the socket's own receive
  // limit is far longer than `wait`. A blank line ends the wait early, so a generous `wait` costs
  // time only when no head arrives.
  while (std::chrono::steady_clock::now() < until) {
    ssize_t n = ::recv(client.fd(), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      if (out.find("\r\n\r\n") != std::string::npos) break;
    } else if (n == 0) {
      break;
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  return out;
}

TEST(ExpectContinue, BodyIsAskedForOnlyWhenItIsWanted) {
  TestServer server;
  // One chunk out of one makes the upload complete by itself, and the file id taken from the name
  // keeps the cases from sharing an upload.
  auto upload_head = [](const std::string& version, const std::string& expect, const std::string& name,
                        std::size_t length) {
    return "POST /upload " + version + "\r\nHost: 127.0.0.1\r\nX-Chunk-Index: 0\r\nX-Total-Chunks: 1\r\n" +
           "X-Filename: " + name + "\r\nX-File-Id: id-" + name + "\r\n" + expect +
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  const std::string body = "hello, asked for";
  // `expect` is put into the head as it stands, so it carries its own line end, or is empty for no
  // header at all. The second case varies spacing and capitals, which must not matter.
  struct Case {
    const char *version, *expect;
    bool continues;
  } cases[] = {
      {"HTTP/1.1", "Expect: 100-continue\r\n", true},
      {"HTTP/1.1", "Expect:  100-Continue \r\n", true},
      {"HTTP/1.0", "Expect: 100-continue\r\n", false},  // no interim answers before 1.1
      {"HTTP/1.1", "", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.expect);
    std::string name = "asked" + std::to_string(n++) + ".txt";
    Client client(server.port());
    ASSERT_TRUE(client.send(upload_head(c.version, c.expect, name, body.size())));
    // An expected interim answer may take up to 5 seconds and returns as soon as it is there. Its
    // absence can only be shown by waiting, so those cases always spend their 300 ms.
    std::string first = read_for(client, c.continues ? 5000ms : 300ms);
    EXPECT_EQ(first, c.continues ? "HTTP/1.1 100 Continue\r\n\r\n" : "");
    ASSERT_TRUE(client.send(body));
    auto r = testing::parse_response(client.read_to_end());
    EXPECT_EQ(r.status, 200) << r.raw;
    std::ifstream stored(server.home().upload_dir() / name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), body);
  }

  // Refused before the body is read: the final answer comes at once and
  // the client never has to send the body.
  Client refused(server.port());
  // Only the head is sent, declaring 21 MiB against the 20 MiB a chunk may have. A server that
  // waited for the body before answering would not give the 413.
  ASSERT_TRUE(refused.send(upload_head("HTTP/1.1", "Expect: 100-continue\r\n", "big.bin", 21 << 20)));
  auto r = testing::parse_response(refused.read_to_end());
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.raw.find("100 Continue"), std::string::npos);
}

// ---- answers made on the event loop ---------------------------------------

// Answers every request from memory: "/big" with 8 MiB, anything else small.
struct FromMemory final : RequestRouter {
  std::string big = std::string(8 << 20, 'b');
  void route(FileServerHandler& request) const override {
    if (request.path() == "/big")
      request.send_html(big);
    else
      request.send_json(200, {{"ok", true}});
  }
  // Claims every request, whatever the arguments, so that even the 8 MiB answer is sent by an
  // event loop, where a slow reader could hold up the others.
  bool answers_from_memory(std::string_view, std::string_view) const override { return true; }
};

struct LoopAnswers : ::testing::Test {
  // A plain member that `SetUp` hands to the server, so a derived fixture can change it in its
  // constructor and still be in time.
  ServerTimeouts timeouts = SHORT;
  testing::TempDir dir;
  core::ConfigStore config{dir.path() / "config.json"};
  std::shared_ptr<FromMemory> router = std::make_shared<FromMemory>();
  // Declared after `config` and `router` because it is built from them; members are destroyed in
  // reverse order, so the server goes before the configuration and the directory.
  ThreadedHTTPServer server{config, router};
  std::thread serving;

  void SetUp() override {
    server.set_timeouts(timeouts);
    // Port 0 lets the system choose a free port, which `server.port()` then reports. Binding
    // happens before the thread starts, so clients can connect as soon as `SetUp` returns.
    server.bind_and_listen("127.0.0.1", 0);
    serving = std::thread([this] { server.serve_forever(); });
  }
  void TearDown() override {
    server.shutdown();
    // `shutdown` makes `serve_forever` return. Without the join, destroying a thread that is still
    // joinable would end the whole test program.
    serving.join();
  }
  // Sends the requests one after another, each as its own exchange, and counts the right answers.
  // One that got stuck would hold up all that follow it.
  int small_answers(int count) {
    int ok = 0;
    for (int i = 0; i < count; ++i) {
      auto r = testing::parse_response(testing::exchange(server.port(), testing::request("GET", "/small")));
      ok += r.status == 200 && r.body == R"({"ok":true})";
    }
    return ok;
  }
};

// Slow readers that are read one after another wait long between reads.
struct PatientLoopAnswers : LoopAnswers {
  // The eighth slow reader gets no attention until the seven before it have taken 8 MiB each
  // through tiny buffers; the 400 ms of SHORT could cut it meanwhile.
  PatientLoopAnswers() { timeouts.progress = 60s; }
};

TEST_F(PatientLoopAnswers, ASlowReaderGetsTheWholeAnswerWhileTheLoopsServeOthers) {
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 8; ++i) {  // enough that every loop holds some
    slow.push_back(std::make_unique<Client>(server.port(), 4096));
    ASSERT_TRUE(slow.back()->send(testing::request("GET", "/big")));
  }
  // The eight large answers are still unread here, so a loop that blocked on one of them could not
  // serve the small requests that reach it.
  EXPECT_EQ(small_answers(40), 40) << "no loop waits for a slow reader";
  for (auto& c : slow) {
    auto r = testing::parse_response(c->read_to_end());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, router->big);
  }
}

TEST_F(LoopAnswers, AReaderThatStopsIsClosedAfterTheProgressTimeOut) {
  ::testing::internal::CaptureStdout();
  Client stalled(server.port(), 4096);
  ASSERT_TRUE(stalled.send(testing::request("GET", "/big")));
  std::this_thread::sleep_for(1500ms);  // reads nothing for longer than the time-out
  bool ended = false;
  std::string got = stalled.read_to_end(&ended);
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ended);
  EXPECT_LT(got.size(), router->big.size()) << "the answer was cut";
  // An answer sent by a loop is logged with this wording, while the download stalled in a handler
  // earlier logs "Connection timed out".
  EXPECT_EQ(count_of(log, "Request timed out: no progress for 400 ms"), 1) << log;
  EXPECT_EQ(small_answers(3), 3);
}

TEST_F(LoopAnswers, ABodyStillArrivingIsTakenBeforeTheClose) {
  // The answer needs none of the body; the rest of it must not turn into a
  // reset that destroys the answer before the client reads it.
  std::string body(4 << 20, 'x');
  Client client(server.port());
  // The first 1000 bytes of the body travel with the head, so the server can answer while more
  // than 4 MiB is still to come.
  ASSERT_TRUE(client.send("GET /small HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body.substr(0, 1000)));
  std::this_thread::sleep_for(100ms);
  // Success here means that the server was still taking bytes after it had all it needed for the
  // answer.
  ASSERT_TRUE(client.send(body.substr(1000)));
  auto r = testing::parse_response(client.read_to_end());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
}

TEST_F(LoopAnswers, PipelinedBytesAfterTheRequestDoNotDestroyTheAnswer) {
  Client client(server.port());
  // Both requests leave in one send, so the second is likely to lie unread at the server when the
  // first is answered. Closing a TCP socket with unread input makes Linux send a reset, which
  // could cost the client the end of the 8 MiB.
  std::string two = testing::request("GET", "/big") + testing::request("GET", "/small");
  ASSERT_TRUE(client.send(two));
  auto r = testing::parse_response(client.read_to_end());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, router->big) << "one answer, whole, for the first request";
}

// ---- listening ------------------------------------------------------------

TEST(Listening, ASecondServerOnTheSamePortIsRefusedAndTakesNoConnection) {
  TestServer first;
  ThreadedHTTPServer second(*first.services().config, std::make_shared<FromMemory>());
  try {
    second.bind_and_listen("127.0.0.1", first.port());
    ADD_FAILURE() << "the second server bound the port";
  } catch (const std::runtime_error& e) {
    // 98 is Linux's number for EADDRINUSE, so the exact text holds on that platform.
    EXPECT_STREQ(e.what(), "[Errno 98] Address already in use");
  }
  // `second` still exists here but never runs its loop. Had it shared the port, some of these
  // connections could have gone to it and stayed unanswered; twenty tries make that likely to
  // show.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(first.get("/api/check-auth").status, 200) << "request " << i;
}

// ---- stopping -------------------------------------------------------------

TEST(Stopping, ClosesIdleConnectionsAndLetsARunningDownloadFinish) {
  testing::TestHome home;
  auto services = app::load_services();
  std::uint64_t size = 32ull << 20;
  fs::path file = home.upload_dir() / "movie.mp4";
  { std::ofstream(file, std::ios::binary); }
  fs::resize_file(file, size);

  auto server =
      std::make_unique<ThreadedHTTPServer>(*services.config, std::make_shared<app::RequestDispatch>(services));
  server->bind_and_listen("127.0.0.1", 0);
  int port = server->port();
  std::thread serving([&] { server->serve_forever(); });

  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<Client>(port));
  idle.back()->send("GET / HTTP/1.1\r\n");  // one has begun its head
  Client download(port, 4096);
  ASSERT_TRUE(download.send(testing::request("GET", "/download/movie.mp4")));
  // Reading the first 1 MiB proves that the download is running before the stop. With 32 MiB to
  // send and a tiny receive buffer, the server cannot have finished, so the count of 1 below is
  // this download and leaves out the three idle connections.
  std::string got = download.read_to_end(nullptr, 1 << 20);
  ASSERT_EQ(got.size(), 1u << 20);
  EXPECT_EQ(server->active_connections(), 1);

  server->shutdown();
  serving.join();  // returns without waiting for the download
  // The listening port is given up only after `serve_forever` has returned, so no loop is still
  // using it.
  server->server_close();
  EXPECT_FALSE(Client(port).connected()) << "the port is released";
  for (auto& c : idle) {
    bool ended = false;
    EXPECT_EQ(c->read_to_end(&ended), "");
    EXPECT_TRUE(ended) << "an idle connection is closed at the stop";
  }
  // Continues where the first read stopped, so the two parts together form one response that can
  // be parsed whole.
  got += download.read_to_end();
  auto r = testing::parse_response(got);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), size) << "the download in progress runs to its end";
  // The client can see the end of the answer a moment before the server has counted the connection
  // out, so the count gets up to 5 seconds, 500 waits of 10 ms, to reach zero.
  for (int i = 0; i < 500 && server->active_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server->active_connections(), 0);
}

}  // namespace
}  // namespace tarnwell::http

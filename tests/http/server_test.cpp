// The real server on a real socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "app/server_lifecycle.h"
#include "core/config_store.h"
#include "core/data_paths.h"
#include "support/test_env.h"

namespace tarnwell::http {
namespace {
using testing::Response;
using testing::TestServer;

TEST(Server, AnswersOneRequestPerConnection) {
  TestServer server;
  auto r = server.get("/api/check-auth");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(nlohmann::json::parse(r.body)["authorized"], true);
}

TEST(Server, TooLongRequestLineIsAnswered414WithoutReadingOn) {
  TestServer server;
  // The full line is 5 + 65537 + 11 bytes, but the cut to 65537 drops the version and the line
  // end, so the server gets "GET /" and 65532 letters and nothing after them.
  std::string line = "GET /" + std::string(65537, 'a') + " HTTP/1.1\r\n";
  // Far more than the limit, with no end of line in sight: the server must not wait for it.
  auto r = server.send(line.substr(0, 65537));
  EXPECT_EQ(r.status, 414);
  EXPECT_NE(r.body.find("414"), std::string::npos);
}

TEST(Server, HeaderLimitsAnswer431) {
  TestServer server;
  std::string many = "GET / HTTP/1.1\r\n";
  // These 101 headers are few bytes in all, so it is their number that must be refused. The next
  // request turns this round: one header, but a value of 70000 bytes.
  for (int i = 0; i < 101; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
  EXPECT_EQ(server.send(many + "\r\n").status, 431);
  EXPECT_EQ(server.send("GET / HTTP/1.1\r\nX: " + std::string(70000, 'v') + "\r\n\r\n").status, 431);
  std::string folded = "GET / HTTP/1.1\r\nX-Folded: v\r\n";
  // Each continuation is 1003 bytes with its leading space and line end, so 150 of them add about
  // 150 KB under a single header name. A check that counted names alone would see one header.
  for (int i = 0; i < 150; ++i) folded += " " + std::string(1000, 'f') + "\r\n";
  EXPECT_EQ(server.send(folded + "\r\n").status, 431) << "continuation lines count as header lines";
  EXPECT_EQ(server.send("BREW /pot HTTP/1.1\r\n\r\n").status, 501);
  EXPECT_EQ(server.send("garbage\r\n\r\n").status, 400);
}

TEST(Server, HeadGetsTheHeadersOfA404) {
  TestServer server;
  auto r = server.send(testing::request("HEAD", "/index.html"));
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(r.body.empty());
}

TEST(Server, ClosedConnectionWithoutARequestLeavesNoTrace) {
  TestServer server;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(testing::exchange(server.port(), ""), "");
  // A peer that resets in the middle of a request.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server.port()));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::send(fd, "GET /api/check-auth HTTP/1.1\r\nHo", 32, 0);
  // Linger on with a time of zero makes close() drop the connection with a reset instead of the
  // usual orderly end, so the server meets a read error and not an end of input.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
  EXPECT_EQ(server.get("/api/check-auth").status, 200) << "the server goes on serving";
  // A late line about the reset could still be on its way after the good answer. The pause gives
  // it time to land in the captures before they are read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// Records what the lifecycle reports, and runs posted work on the test thread.
struct RecordingObserver : app::LifecycleObserver {
  std::vector<std::string> lines;
  std::vector<bool> statuses;
  int started = 0;
  // Guards queue, which the posted-to function may fill from another thread while pump() empties
  // it.
  std::mutex lock;
  std::vector<std::function<void()>> queue;
  void log(core::LogLevel level, const std::string& m) override {
    lines.push_back(std::string(core::level_name(level)) + " " + m);
  }
  void update_status(bool running) override { statuses.push_back(running); }
  void on_server_started() override { ++started; }
  // The returned function keeps a pointer to this observer, so the observer must outlive the
  // lifecycle that holds it. The tests declare the observer first, which destroys it last.
  app::ServerLifecycle::Post poster() {
    return [this](std::function<void()> f) {
      std::lock_guard g(lock);
      queue.push_back(std::move(f));
    };
  }
  // Runs posted work until `done` or about 5 s have passed.
  template <class Pred>
  void pump(Pred done) {
    for (int i = 0; i < 500 && !done(); ++i) {
      std::vector<std::function<void()>> now;
      {
        std::lock_guard g(lock);
        // Taking the whole queue under the lock and running it outside lets a job post another one
        // without locking the mutex twice. Such a job runs in the next round.
        now.swap(queue);
      }
      for (auto& f : now) f();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

TEST(Lifecycle, TakenPortEndsStoppedAndALaterStartWorks) {
  testing::TestHome home;
  auto services = app::load_services();
  // Hold a port the way another program would.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind() lets the system pick a free one and getsockname() below reads back
  // which it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::listen(holder, 1);
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // reload() reads it. The services were loaded before the port was known, hence the reload.
  std::ofstream(home.data_dir() / "config.json") << "{\"port\": " << port << "}";
  services.config->reload();

  RecordingObserver observer;
  app::ServerLifecycle lifecycle(services, observer, observer.poster());
  lifecycle.start_server();
  EXPECT_TRUE(lifecycle.server_running()) << "running is set before the bind";
  lifecycle.start_server();  // a second start does nothing
  observer.pump([&] { return !lifecycle.server_running(); });
  EXPECT_FALSE(lifecycle.server_running());
  ASSERT_EQ(observer.lines.size(), 4u);
  EXPECT_EQ(observer.lines[0], "INFO Starting server...");
  EXPECT_TRUE(observer.lines[1].starts_with("INFO New TLS certificate for ")) << observer.lines[1];
  EXPECT_EQ(observer.lines[2], "ERROR Server stopped unexpectedly");
  // 98 is the Linux number of EADDRINUSE. Four lines in all also show that the second
  // start_server() logged nothing.
  EXPECT_EQ(observer.lines[3], "ERROR Server crashed: [Errno 98] Address already in use");
  EXPECT_EQ(observer.started, 0);

  ::close(holder);
  observer.lines.clear();
  lifecycle.start_server();
  observer.pump([&] { return observer.started == 1; });
  ASSERT_EQ(observer.started, 1);
  EXPECT_EQ(observer.lines.back(), "SUCCESS Server started successfully");
  EXPECT_EQ(lifecycle.bound_port(), port);
  EXPECT_EQ(testing::parse_response(testing::exchange(port, testing::request("GET", "/api/check-auth"))).status, 200);

  // Stop and start again on the same port.
  lifecycle.toggle_server();
  EXPECT_EQ(observer.lines.back(), "INFO Server stopped by user");
  EXPECT_THROW(testing::exchange(port, "GET / HTTP/1.0\r\n\r\n"), std::runtime_error) << "the port is released";
  lifecycle.toggle_server();
  observer.pump([&] { return observer.started == 2; });
  EXPECT_EQ(observer.started, 2);
  // In order: the failed run, the start after the port was freed, the stop, and the last start.
  // The failed run adds no true, although server_running() was true before its bind.
  EXPECT_EQ(observer.statuses, (std::vector<bool>{false, true, false, true}));
  lifecycle.stop_server();
}

TEST(Lifecycle, StopWhileStartingEndsStopped) {
  testing::TestHome home;
  std::filesystem::create_directories(home.data_dir());
  std::ofstream(home.data_dir() / "config.json") << R"({"port": 0})";
  auto services = app::load_services();
  RecordingObserver observer;
  app::ServerLifecycle lifecycle(services, observer, observer.poster());
  lifecycle.start_server();
  lifecycle.stop_server();
  int rounds = 0;
  // The condition turns true on its 31st check, so 30 rounds of about 10 ms run whatever was
  // posted before the stop.
  observer.pump([&] { return ++rounds > 30; });  // let any queued report run
  EXPECT_FALSE(lifecycle.server_running());
  EXPECT_EQ(observer.started, 0) << "a start report of a stopped run is ignored";
  EXPECT_EQ(observer.lines.back(), "INFO Server stopped by user");
}

}  // namespace
}  // namespace tarnwell::http

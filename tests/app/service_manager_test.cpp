// The program under a service manager, started as systemd starts it: the
// readiness and stop messages over the socket named in NOTIFY_SOCKET, and
// the log's priorities when standard output is the journal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/test_env.h"

namespace tarnwell::app {
namespace {
namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::free_port;
using testing::TempDir;

// The service manager's end: an AF_UNIX datagram socket at `path`.
class NotifySocket {
 public:
  explicit NotifySocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = path.string();
    EXPECT_LT(p.size(), sizeof addr.sun_path);
    p.copy(addr.sun_path, sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~NotifySocket() { ::close(fd_); }
  // The next message, or nullopt after `limit`.
  std::optional<std::string> receive(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }

 private:
  int fd_;
};

struct ServiceManager : ::testing::Test {
  TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path data = dir.path() / "data";
  fs::path shared = dir.path() / "shared";

  void SetUp() override { fs::create_directories(home); }
  std::map<std::string, std::string> env() const {
    return {{"HOME", home.string()}, {"ASAN_OPTIONS", "detect_leaks=0"}};
  }
  // The program headless on `port`, through /usr/bin/env with `env_args`
  // before it (such as "-u", "NOTIFY_SOCKET").
  ChildProcess start(int port, std::vector<std::string> env_args) const {
    std::vector<std::string> argv{"/usr/bin/env"};
    argv.insert(argv.end(), env_args.begin(), env_args.end());
    for (const std::string& a : {std::string(TARNWELL_BINARY), std::string("--headless"), std::string("--port"),
                                 std::to_string(port), std::string("--data-dir"), data.string(),
                                 std::string("--shared-dir"), shared.string()})
      argv.push_back(a);
    return ChildProcess(argv, env());
  }
  // Whether the server on `port` answers a request (a refused connection throws).
  static bool answers(int port) {
    try {
      auto r = testing::parse_response(testing::exchange(port, testing::request("GET", "/api/check-auth")));
      return r.status == 200;
    } catch (const std::exception&) {
      return false;
    }
  }
};

// "READY=1" comes once the port answers, "STOPPING=1" when SIGTERM stops it.
TEST_F(ServiceManager, TellsTheNotifySocketWhenReadyAndWhenStopping) {
  fs::path path = dir.path() / "notify";
  NotifySocket manager(path);
  int port = free_port();
  ChildProcess child = start(port, {"NOTIFY_SOCKET=" + path.string()});
  std::optional<std::string> ready = manager.receive(std::chrono::seconds(60));
  ASSERT_EQ(ready, "READY=1");
  EXPECT_TRUE(answers(port)) << "ready before the port answered";
  EXPECT_EQ(manager.receive(std::chrono::milliseconds(0)), std::nullopt) << "one message for one start";

  child.signal(SIGTERM);
  EXPECT_EQ(manager.receive(std::chrono::seconds(20)), "STOPPING=1");
  EXPECT_EQ(child.wait(std::chrono::seconds(20)), 0);
  EXPECT_EQ(child.lines().empty() ? "" : child.lines().back(), "[INFO] Server stopped by user");
}

// Outside a service, or with a socket nobody reads, the program runs as ever.
TEST_F(ServiceManager, RunsAsBeforeWithoutAServiceManager) {
  for (const std::vector<std::string>& env_args :
       {std::vector<std::string>{"-u", "NOTIFY_SOCKET"},
        std::vector<std::string>{"NOTIFY_SOCKET=" + (dir.path() / "nobody-listens").string()}}) {
    SCOPED_TRACE(env_args.back());
    int port = free_port();
    ChildProcess child = start(port, env_args);
    ASSERT_TRUE(child.wait_for("Server address: http://", std::chrono::seconds(60)));
    EXPECT_TRUE(answers(port));
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(std::chrono::seconds(20)), 0);
    EXPECT_EQ(child.lines().empty() ? "" : child.lines().back(), "[INFO] Server stopped by user");
  }
}

// With standard output the journal's stream, each log line starts with its
// priority; a JOURNAL_STREAM naming another stream (a terminal started from
// a service inherits one) or none leaves the lines as a terminal shows them.
TEST_F(ServiceManager, LogLinesCarryTheJournalPriorityOnlyWhenStdoutIsTheJournal) {
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::listen(holder, 1);
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  const std::string program = std::string(TARNWELL_BINARY) + " --headless --port " + port + " --data-dir '" +
                              data.string() + "' --shared-dir '" + shared.string() + "'";
  struct Case {
    const char* what;
    std::string command;
    const char* prefix_info;
    const char* prefix_error;
  };
  for (const Case& c : {
           Case{"no JOURNAL_STREAM", "unset JOURNAL_STREAM; exec " + program, "", ""},
           Case{"another stream's", "JOURNAL_STREAM=1:1 exec " + program, "", ""},
           Case{"standard output's",
                "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1); export JOURNAL_STREAM; exec " + program, "<6>",
                "<3>"},
       }) {
    SCOPED_TRACE(c.what);
    ChildProcess child({"/bin/sh", "-c", c.command}, env());
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 1);
    while (child.read_line(std::chrono::milliseconds(500))) {
    }
    const auto& lines = child.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), std::string(c.prefix_info) + "[INFO] Starting server...");
    EXPECT_EQ(lines.back(), std::string(c.prefix_error) + "[ERROR] Server crashed: [Errno 98] Address already in use");
  }
  ::close(holder);
}

}  // namespace
}  // namespace tarnwell::app

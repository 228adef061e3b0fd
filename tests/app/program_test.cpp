// The program itself, started as a user would start it without a window.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "core/atomic_file.h"
#include "support/child_process.h"
#include "support/test_env.h"

namespace tarnwell::app {
namespace {
namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TempDir;

struct Program : ::testing::Test {
  TempDir dir;
  fs::path program_dir = dir.path() / "program";
  fs::path home = dir.path() / "home";
  fs::path appdata = dir.path() / "appdata";
  fs::path binary = program_dir / "tarnwell";

  void SetUp() override {
    fs::create_directories(program_dir);
    fs::create_directories(home);
    fs::copy_file(TARNWELL_BINARY, binary);
  }
  ChildProcess start() {
    return ChildProcess({binary.string(), "--headless"},
                        {{"HOME", home.string()}, {"APPDATA", appdata.string()}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  }
  static int port_of(const std::string& address_line) {
    return std::stoi(address_line.substr(address_line.rfind(':') + 1));
  }
};

TEST_F(Program, StartsServesAndStopsOnSignals) {
  std::ofstream(program_dir / "config.json") << R"({"port": 0, "kept": [1, 2]})";
  for (int sig : {SIGTERM, SIGINT}) {
    auto child = start();
    ASSERT_EQ(child.read_line(), "[INFO] Starting server...");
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

TEST_F(Program, TakenPortIsReportedAndTheProgramKeepsRunning) {
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::listen(holder, 1);
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  fs::create_directories(appdata / "Tarnwell");
  std::ofstream(appdata / "Tarnwell" / "config.json") << "{\"port\": " << ntohs(addr.sin_port) << "}";

  auto child = start();
  EXPECT_EQ(child.read_line(), "[INFO] Starting server...");
  EXPECT_EQ(child.read_line(), "[ERROR] Server stopped unexpectedly");
  EXPECT_EQ(child.read_line(), "[ERROR] Server crashed: [Errno 98] Address already in use");
  EXPECT_EQ(child.wait(std::chrono::milliseconds(300)), -1) << "the program keeps running";
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(), 0);
  ::close(holder);
}

}  // namespace
}  // namespace tarnwell::app

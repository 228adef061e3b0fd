// The program itself, started as a user would start it without a window.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "http/tls_certificate.h"
#include "support/child_process.h"
#include "support/test_env.h"
#include "support/tls_client.h"
#include "web/server_addresses.h"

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
  EXPECT_TRUE(child.read_line().value_or("").starts_with("[INFO] New TLS certificate for "));
  EXPECT_EQ(child.read_line(), "[ERROR] Server stopped unexpectedly");
  EXPECT_EQ(child.read_line(), "[ERROR] Server crashed: [Errno 98] Address already in use");
  EXPECT_EQ(child.wait(std::chrono::milliseconds(300)), -1) << "the program keeps running";
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(), 0);
  ::close(holder);
}

TEST_F(Program, ServesHttpsWithItsOwnCertificateKeptAcrossRestarts) {
  fs::create_directories(appdata / "Tarnwell");
  std::ofstream(appdata / "Tarnwell" / "config.json") << R"({"port": 0})";
  std::string first_fingerprint;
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
    std::string fingerprint = fingerprint_line->substr(fingerprint_line->find(": ") + 2);
    EXPECT_EQ(fingerprint.size(), 32u * 3 - 1);
    EXPECT_EQ(fingerprint.find_first_not_of("0123456789ABCDEF:"), std::string::npos) << fingerprint;

    testing::TlsClient client(port);
    ASSERT_TRUE(client.connected()) << client.error();
    EXPECT_EQ(client.peer_fingerprint(), fingerprint) << "the fingerprint shown is the one a phone sees";
    client.send(testing::request("GET", "/api/check-auth"));
    EXPECT_EQ(testing::parse_response(client.read_to_end()).status, 200);
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 0);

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
  http::TlsIdentity own = http::make_certificate({"box", {}});
  http::TlsIdentity other = http::make_certificate({"box", {}});
  ASSERT_EQ(core::write_file_atomically(dir.path() / "mine.crt", own.cert_pem), "");
  ASSERT_EQ(core::write_file_atomically(dir.path() / "other.key", other.key_pem, 0600), "");
  struct Case {
    std::string key;
    std::string reason;
  };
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

TEST_F(Program, PortAndFoldersFromTheCommandLineHoldForTheRunOnly) {
  const fs::path data = dir.path() / "data";
  const fs::path shared = dir.path() / "shared";
  fs::create_directories(data);
  const std::string config = R"({"port": 1, "kept": true})";
  std::ofstream(data / "config.json") << config;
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
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", binary.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess child(argv, {{"HOME", home.string()}, {"APPDATA", appdata.string()}});
    EXPECT_EQ(child.read_line().value_or(""), c.first_line);
    EXPECT_EQ(child.read_line().value_or(""), c.second_line);
    EXPECT_EQ(child.wait(), c.status);
  }
  EXPECT_FALSE(fs::exists(appdata / "Tarnwell")) << "nothing is prepared for a run that does not happen";
}

}  // namespace
}  // namespace tarnwell::app

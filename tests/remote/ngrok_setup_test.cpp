// The ngrok token set-up against a stand-in `ngrok` placed first on PATH: its
// arguments, its exit status, and that the token is kept nowhere.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "access/auth_manager.h"
#include "app/services.h"
#include "remote/ngrok_setup.h"
#include "support/test_env.h"

namespace tarnwell::remote {
namespace {
using nlohmann::json;
using testing::Response;
namespace fs = std::filesystem;

// The token is `$3` because the expected call is `ngrok config add-authtoken <token>`. Arguments
// are recorded before the mode is looked at, so a failing or slow run leaves its record too.
// `echo` writes to both output streams, `fail` to the error stream only, and `silent` prints
// nothing and exits with 3.
constexpr const char* STAND_IN = R"(#!/bin/sh
# Records its arguments (NUL-separated) and answers as NGROK_STANDIN_MODE says.
printf '%s\0' "$@" > "$NGROK_STANDIN_ARGS"
case "$NGROK_STANDIN_MODE" in
  ok) echo "Authtoken saved to configuration file: /home/user/.config/ngrok/ngrok.yml" ;;
  echo) echo "saved $3"; echo "warning about $3" >&2 ;;
  fail) echo "ERROR: authentication failed for $3" >&2; exit 1 ;;
  silent) exit 3 ;;
  slow) sleep 5 ;;
esac
)";

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// PATH begins with a folder holding the stand-in (or nothing) while the object lives.
class StandInPath {
 public:
  // The old PATH is saved before the body changes it, with a guard because a `std::string` cannot
  // be built from a null `getenv` result. Installed, the folder goes in front so its `ngrok` wins
  // while tools such as `sleep` are still found. Not installed, PATH is that folder alone, so an
  // `ngrok` on the developer's machine cannot be picked up.
  explicit StandInPath(bool installed) : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    if (installed) {
      // The temporary stream closes at the end of this statement, so the script is complete before
      // it is made executable and run.
      std::ofstream(dir_.path() / "ngrok") << STAND_IN;
      ::chmod((dir_.path() / "ngrok").c_str(), 0755);
      ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
    } else {
      ::setenv("PATH", dir_.path().c_str(), 1);
    }
    ::setenv("NGROK_STANDIN_ARGS", args_file().c_str(), 1);
  }
  ~StandInPath() {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("NGROK_STANDIN_ARGS");
    ::unsetenv("NGROK_STANDIN_MODE");
  }
  void mode(const char* m) { ::setenv("NGROK_STANDIN_MODE", m, 1); }
  fs::path args_file() const { return dir_.path() / "args"; }
  // The arguments of the last run; empty when it did not run.
  std::vector<std::string> args() const {
    // Cuts the record at its NULs. `config\0add-authtoken\0tok\0` has them at 6, 20 and 24, giving
    // three strings; the search from 25 then finds nothing and ends the loop. NUL is the separator
    // because a token may itself hold spaces and line breaks.
    std::vector<std::string> out;
    std::string all = read(args_file());
    for (std::size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
      out.push_back(all.substr(start, end - start));
    return out;
  }
  // Removes the last record, so that an old one cannot pass for a new run; a missing file is no
  // error.
  void forget() { fs::remove(args_file()); }
  const fs::path& dir() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
  std::string old_path_;
};

// Every file under `root` that holds `secret`.
std::vector<std::string> files_holding(const fs::path& root, const std::string& secret) {
  // Compares raw bytes of regular files in all subfolders. An empty `secret` would match each of
  // them, since an empty string is found at position 0.
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && read(entry.path()).find(secret) != std::string::npos)
      out.push_back(entry.path().string());
  return out;
}

struct NgrokSetupTest : ::testing::Test {
  testing::TestServer server;

  // Posts through the real server, returning the reply and what was printed meanwhile.
  std::pair<Response, std::string> post(const std::string& body) {
    ::testing::internal::CaptureStdout();
    // The reply has to be back before the capture ends, as the banner is printed while the request
    // is handled.
    Response r = server.post("/api/setup-ngrok-token", body, {{"Content-Type", "application/json"}});
    return {r, ::testing::internal::GetCapturedStdout()};
  }
};

TEST_F(NgrokSetupTest, AnyTokenReachesTheClientAsOneArgumentAndIsKeptNowhere) {
  StandInPath path(true);
  path.mode("ok");
  // The second token carries `touch` commands for this path, so the file appears if a shell ever
  // interprets it. It is removed first because a leftover would fail the test.
  const fs::path marker = fs::current_path() / "tarnwell-injected";
  fs::remove(marker);
  // A plain token, one full of shell syntax and quotes, one with line breaks and a tab inside, and
  // one of more than 10 KB.
  const std::string tokens[] = {
      "2xTarnTokenPlain_abcdefghijkLMNOP",
      "tok$(touch " + marker.string() + ");`touch " + marker.string() + "` | cat && echo ; > x '\"\\ * ?",
      "first line\nsecond line\r\n\tthird",
      std::string(10 * 1024, 'k') + "-end",
  };
  for (const std::string& token : tokens) {
    SCOPED_TRACE(token.substr(0, 40));
    path.forget();
    // Blanks and a line break are put around the token; the argument check below expects them
    // trimmed while those inside it stay.
    auto [r, printed] = post(json({{"token", "  " + token + " \n"}}).dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body),
              json({{"success", true},
                    {"message", "Ngrok token configured successfully"},
                    {"output", "Authtoken saved to configuration file: /home/user/.config/ngrok/ngrok.yml\n"}}));
    EXPECT_EQ(path.args(), (std::vector<std::string>{"config", "add-authtoken", token}));
    EXPECT_FALSE(fs::exists(marker)) << "no shell ever saw the token";
    EXPECT_EQ(r.raw.find(token), std::string::npos);
    EXPECT_EQ(printed.find(token), std::string::npos);
    EXPECT_NE(printed.find("\n" + std::string(50, '=') + "\n✓ NGROK TOKEN CONFIGURED SUCCESSFULLY\n" +
                           std::string(50, '=') + "\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("\nTime: "), std::string::npos);
    EXPECT_TRUE(files_holding(server.home().data_dir(), token).empty());
  }
}

TEST_F(NgrokSetupTest, TheClientsOutcomeGivesTheReply) {
  StandInPath path(true);
  const std::string token = "secret-token-0123456789";
  struct Case {
    const char* mode;
    int status;
    json reply;
  };
  // On success only standard output reaches the reply, so the warning from `echo` is absent. On
  // failure the error text is used, and when there is none the exit status takes its place. The
  // token shows as `[hidden]` in both.
  const Case cases[] = {
      {"echo", 200,
       {{"success", true}, {"message", "Ngrok token configured successfully"}, {"output", "saved [hidden]\n"}}},
      {"fail", 500, {{"success", false}, {"error", "Ngrok command failed: ERROR: authentication failed for [hidden]\n"}}},
      {"silent", 500, {{"success", false}, {"error", "Ngrok command failed: exit status 3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    path.mode(c.mode);
    auto [r, printed] = post(json({{"token", token}}).dump());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(json::parse(r.body), c.reply);
    EXPECT_EQ(printed.find(token), std::string::npos) << printed;
    // Compares two truth values: the banner must be there on 200 and must be absent otherwise.
    EXPECT_EQ(printed.find("CONFIGURED SUCCESSFULLY") != std::string::npos, c.status == 200);
  }
}

TEST_F(NgrokSetupTest, WithoutTheClientTheReplySaysSo) {
  StandInPath path(false);
  auto [r, printed] = post(R"({"token": "abc"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(json::parse(r.body), json({{"success", false}, {"error", "Ngrok not found. Please install ngrok first."}}));
}

TEST_F(NgrokSetupTest, BadBodiesAndOtherClientsNeverStartTheClient) {
  StandInPath path(true);
  path.mode("ok");
  struct Case {
    const char* peer;
    // Requests that may come from this machine use the real server; another peer address can only
    // be given through the dispatcher.
    testing::TestServer* via;  // null: through the dispatcher from `peer`
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status;
    const char* error;
  };
  // A missing, blank or null token and an empty body count as no token (400), while a wrong type
  // or broken JSON gives 500. A forwarded request is refused even though both the peer and the
  // header say 127.0.0.1.
  const Case cases[] = {
      {"127.0.0.1", &server, {}, R"({})", 400, "Token is required"},
      {"127.0.0.1", &server, {}, R"({"token": "  \n "})", 400, "Token is required"},
      {"127.0.0.1", &server, {}, R"({"token": null})", 400, "Token is required"},
      {"127.0.0.1", &server, {}, "", 400, "Token is required"},
      {"127.0.0.1", &server, {}, R"({"token": 12345})", 500, "token must be text"},
      {"127.0.0.1", &server, {}, R"(["tok"])", 500, "request body must be a JSON object"},
      {"127.0.0.1", &server, {}, R"({"token": "half-typed-secret)", 500, "request body is not valid JSON"},
      {"127.0.0.1", &server, {{"X-Forwarded-For", "127.0.0.1"}}, R"({"token": "abc"})", 403,
       "Only administrators can configure ngrok token"},
      {"192.168.1.20", nullptr, {}, R"({"token": "abc"})", 403, "Only administrators can configure ngrok token"},
  };
  // With the phone approved, its 403 comes from the administrator rule and not from lacking
  // access.
  server.services().auth_manager->approve_ip("192.168.1.20");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    path.forget();
    auto raw = testing::request("POST", "/api/setup-ngrok-token", c.headers, c.body);
    Response r = c.via ? c.via->send(raw) : testing::dispatch(server.services(), c.peer, raw);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(json::parse(r.body), json({{"success", false}, {"error", c.error}}));
    // JSON parser messages can quote their input, so the broken body must not come back in the
    // reply.
    EXPECT_EQ(r.body.find("half-typed"), std::string::npos);
    EXPECT_FALSE(fs::exists(path.args_file())) << "the client was not run";
  }
}

TEST(NgrokClient, AClientThatHangsIsStoppedAtItsTimeOut) {
  StandInPath path(true);
  path.mode("slow");
  NgrokSetup setup = setup_ngrok_token("tok", std::chrono::milliseconds(300));
  EXPECT_EQ(setup.status, 500);
  EXPECT_EQ(setup.body["error"], "Ngrok command failed: timed out after 300 ms");
}

TEST(NgrokClient, MaskingHidesEveryOccurrence) {
  struct Case {
    const char* text;
    const char* secret;
    const char* masked;
  };
  // An empty secret must leave the text alone, since it would match at every position. In the last
  // row `hid` is replaced inside `[hidden]`, giving `[` + `[hidden]` + `den]`; the inserted mask
  // is not searched again.
  const Case cases[] = {
      {"a tok b tok", "tok", "a [hidden] b [hidden]"},
      {"toktok", "tok", "[hidden][hidden]"},
      {"nothing here", "tok", "nothing here"},
      {"keep all", "", "keep all"},
      {"[hidden]", "hid", "[[hidden]den]"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_secret(c.text, c.secret), c.masked) << c.text;
}

}  // namespace
}  // namespace tarnwell::remote

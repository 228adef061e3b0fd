// remote_access.json, the published pair, the remote-access endpoints and
// page, from the administrator, a phone and a proxied administrator address.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "access/auth_manager.h"
#include "app/services.h"
#include "core/config_store.h"
#include "remote/remote_access.h"
#include "support/test_env.h"

namespace tarnwell::remote {
namespace {
using nlohmann::json;
using testing::dispatch;
using testing::request;
using testing::Response;

constexpr const char* PHONE = "192.168.1.20";
constexpr const char* ADMIN = "127.0.0.1";
using Headers = std::vector<std::pair<std::string, std::string>>;
const Headers PROXIED = {{"X-Forwarded-For", "127.0.0.1"}};

// Gives an empty string when the file cannot be opened.
std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(RemoteAccessFile, MissingBrokenOrForeignFilesGiveTheDefaultRecord) {
  testing::TempDir dir;
  auto file = dir.path() / "remote_access.json";
  const json defaults = {{"enabled", false}, {"public_url", ""}, {"tunnel_type", "none"}, {"auth_token", ""}};
  struct Case {
    const char* contents;  // nullptr: no file
    json expected;
  };
  // Anything that is not a JSON object gives the whole default record. An object is taken as it
  // stands: missing keys are not filled in, so `{"enabled": true}` stays a single key, and unknown
  // keys such as `x` survive.
  const Case cases[] = {
      {nullptr, defaults},
      {"", defaults},
      {"{not json", defaults},
      {"[1, 2]", defaults},
      {"\"text\"", defaults},
      {R"({"enabled": true})", json{{"enabled", true}}},
      {R"({"enabled": true, "public_url": "https://a.example", "auth_token": "old-secret", "x": 1})",
       json{{"enabled", true}, {"public_url", "https://a.example"}, {"auth_token", "old-secret"}, {"x", 1}}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file);
    // The null pointer leaves no file at all, while `""` creates an empty one; these are two
    // separate cases.
    if (c.contents) std::ofstream(file) << c.contents;
    // Turning the result into plain `json`, which sorts its keys, keeps key order out of the
    // comparison.
    EXPECT_EQ(json(load_remote_access(file)), c.expected) << (c.contents ? c.contents : "(none)");
  }
}

TEST(RemoteAccessFile, ThePublishedPairFollowsTheRecord) {
  struct Case {
    json record;
    bool enabled;
    std::string url;
    bool published;
  };
  // Publishing needs both the switch and a URL, yet the URL is still reported while disabled. Odd
  // types are tolerated: the number 1 counts as enabled, and a URL that is not text becomes empty,
  // so the last row is enabled but not published.
  const Case cases[] = {
      {json::object(), false, "", false},
      {{{"enabled", true}}, true, "", false},
      {{{"enabled", false}, {"public_url", "https://a.example"}}, false, "https://a.example", false},
      {{{"enabled", true}, {"public_url", "https://a.example"}}, true, "https://a.example", true},
      {{{"enabled", 1}, {"public_url", 5}}, true, "", false},
  };
  for (const auto& c : cases) {
    Published p = published_of(nlohmann::ordered_json(c.record));
    EXPECT_EQ(p.enabled, c.enabled) << c.record;
    EXPECT_EQ(p.public_url, c.url) << c.record;
    EXPECT_EQ(p.is_published(), c.published) << c.record;
  }
}

struct Remote : ::testing::Test {
  // Members are built in this order, and it matters: `load_services()` reads its files from the
  // test home, so the home must exist first.
  testing::TestHome home;
  app::Services services = app::load_services();
  std::filesystem::path file = home.data_dir() / "remote_access.json";

  // With the phone approved, a refusal it meets in these tests comes from the administrator rule
  // and not from missing access.
  void SetUp() override { services.auth_manager->approve_ip(PHONE); }

  // No socket is used; `peer` is the address the dispatcher takes the request to come from, which
  // lets one test play several clients.
  Response get(const char* peer, const std::string& target, Headers h = {}) {
    return dispatch(services, peer, request("GET", target, h));
  }
  Response post(const char* peer, const std::string& target, const std::string& body, Headers h = {}) {
    return dispatch(services, peer, request("POST", target, h, body));
  }
  // Asks from an address that was never approved, so the tests using this helper also depend on
  // the status being public.
  json status() { return json::parse(get("10.9.9.9", "/api/remote-status").body); }
};

TEST_F(Remote, SavingAnswersEveryCaseAndRefusalsChangeNothing) {
  ASSERT_EQ(post(ADMIN, "/api/remote-config", R"({"enabled": true, "public_url": "https://before.example"})").status,
            200);
  // The exact bytes are kept, so even a rewrite with the same meaning but a new `updated_at` would
  // show up after a refusal.
  const std::string before = read(file);
  const std::string long_ftp = "ftp://" + std::string(5000, 'a');
  struct Case {
    const char* peer;
    Headers headers;
    std::string body;
    int status;
    const char* error;
  };
  const Case refusals[] = {
      {ADMIN, PROXIED, R"({"enabled": false})", 403, "Only administrators can configure remote access"},
      {PHONE, {}, R"({"enabled": false})", 403, "Only administrators can configure remote access"},
      {ADMIN, {}, R"({"enabled": true, "public_url": "ftp://files.example"})", 400,
       "URL must start with http:// or https://"},
      {ADMIN, {}, R"J({"enabled": true, "public_url": "javascript:alert(1)"})J", 400,
       "URL must start with http:// or https://"},
      {ADMIN, {}, R"({"enabled": true, "public_url": "HTTPS://upper.example"})", 400,
       "URL must start with http:// or https://"},
      {ADMIN, {}, R"({"enabled": true, "public_url": ")" + long_ftp + "\"}", 400,
       "URL must start with http:// or https://"},
      {ADMIN, {}, "not json", 400, "request body is not valid JSON"},
      {ADMIN, {}, "[true]", 400, "request body must be a JSON object"},
      {ADMIN, {}, R"({"enabled": "yes"})", 400, "enabled must be true or false"},
      {ADMIN, {}, R"({"enabled": true, "public_url": ["https://a.example"]})", 400, "public_url must be text"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.body.substr(0, 80));
    auto r = post(c.peer, "/api/remote-config", c.body, c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Content-type"), "application/json");
    EXPECT_EQ(json::parse(r.body), json({{"success", false}, {"error", c.error}}));
    // File and published status are checked separately, since a refusal must leave both the disk
    // and the running service as they were.
    EXPECT_EQ(read(file), before);
    EXPECT_EQ(status()["public_url"], "https://before.example") << "the previous URL stays published";
  }
}

TEST_F(Remote, SavedRecordsKeepNoTokenAndPublishAtOnce) {
  struct Case {
    std::string body;
    bool enabled;
    std::string url;
    std::string tunnel;
    std::string reply_url;
  };
  const Case cases[] = {
      {R"({"enabled": true, "public_url": "  https://tarn.example.net  ", "tunnel_type": "ngrok", "auth_token": "tok-123"})",
       true, "https://tarn.example.net", "ngrok", "https://tarn.example.net"},
      {R"({"enabled": false, "public_url": "", "tunnel_type": "cloudflare"})", false, "", "cloudflare", ""},
      {R"({"enabled": false, "public_url": "ftp://off.example"})", false, "ftp://off.example", "custom", ""},
      {R"({"enabled": true, "public_url": ""})", true, "", "custom", ""},
      {R"({})", false, "", "custom", ""},
      {"", false, "", "custom", ""},
  };
  // The cases run on top of each other, which shows that a save replaces the whole record: `{}`
  // follows an enabled record and still yields disabled.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = post(ADMIN, "/api/remote-config", c.body);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body), json({{"success", true},
                                         {"message", "Remote access configuration saved"},
                                         {"public_url", c.reply_url}}));
    json saved = json::parse(read(file));
    EXPECT_EQ(saved["enabled"], c.enabled);
    EXPECT_EQ(saved["public_url"], c.url);
    EXPECT_EQ(saved["tunnel_type"], c.tunnel);
    // The first case sends `tok-123`; the key stays in the record but is blanked, and the text
    // must not appear elsewhere in the file.
    EXPECT_EQ(saved["auth_token"], "");
    // 19 characters is the length of a date and time to the second, as in `2024-01-01 00:00:00`.
    EXPECT_EQ(saved["updated_at"].get<std::string>().size(), 19u);
    EXPECT_EQ(read(file).find("tok-123"), std::string::npos);
    // Brace, line break, two spaces, nine characters of `"enabled"`, then colon and space make 15.
    // This pins the two-space indent and `enabled` as the first key.
    EXPECT_EQ(read(file).substr(0, 15), "{\n  \"enabled\": ");
    json s = status();
    EXPECT_EQ(s["enabled"], c.enabled);
    EXPECT_EQ(s["public_url"], c.enabled ? c.url : "") << "a URL is published only while enabled";
    // The pair in memory keeps the URL even while disabled; it is the status reply that blanks it.
    EXPECT_EQ(services.remote_access->published()->public_url, c.url);
  }
}

TEST_F(Remote, AFileThatCannotBeWrittenIsAnErrorAndChangesNothing) {
  ASSERT_EQ(post(ADMIN, "/api/remote-config", R"({"enabled": true, "public_url": "https://kept.example"})").status,
            200);
  std::filesystem::remove(file);
  // A folder that is not empty now stands at the file's path, so it can neither be opened for
  // writing nor be replaced by a plain file.
  std::filesystem::create_directories(file / "in-the-way");
  ::testing::internal::CaptureStdout();
  auto r = post(ADMIN, "/api/remote-config", R"({"enabled": true, "public_url": "https://new.example"})");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.status, 500);
  json reply = json::parse(r.body);
  EXPECT_EQ(reply["success"], false);
  // `rfind` at position 0 is a starts-with test; the rest of the message depends on the system's
  // error text.
  EXPECT_EQ(reply["error"].get<std::string>().rfind("Error saving remote access config: ", 0), 0u) << reply;
  EXPECT_NE(out.find("Error saving remote access config: "), std::string::npos);
  // The old URL must survive in both the status and the loaded record, so a save may change memory
  // only after the write has succeeded.
  EXPECT_EQ(status()["public_url"], "https://kept.example");
  EXPECT_EQ((*services.remote_access->config())["public_url"], "https://kept.example");
}

TEST_F(Remote, StatusIsPublicAndNamesTheLocalAddress) {
  services.config->set_port(9123);
  services.auth_manager->reject_ip("10.0.0.66");
  std::ofstream(file) << R"({"enabled": false, "public_url": "https://hidden.example"})";
  // The file was written behind the service's back, after its record had been loaded, so it has to
  // be read again.
  services.remote_access->reread();
  // In turn the administrator, an approved, a rejected and an unknown address; the query string
  // must not disturb the routing.
  for (const char* peer : {ADMIN, PHONE, "10.0.0.66", "10.0.0.77"}) {
    auto r = get(peer, "/api/remote-status?x=1");
    ASSERT_EQ(r.status, 200) << peer;
    json s = json::parse(r.body);
    EXPECT_EQ(s["enabled"], false);
    EXPECT_EQ(s["public_url"], "");
    // The host part depends on the machine running the test, so only the scheme and the configured
    // port are checked.
    std::string local = s["local_url"];
    EXPECT_EQ(local.rfind("http://", 0), 0u);
    EXPECT_TRUE(local.ends_with(":9123")) << local;
  }
  EXPECT_TRUE(services.auth_manager->get_pending_requests().empty()) << "no access request is recorded";
}

TEST_F(Remote, ThePageShowsControlsOnlyToTheLocalAdministrator) {
  services.config->set_port(9200);
  // The list needs elements of one type; `std::pair` deduction drops the `const` of `PROXIED`, so
  // the three pairs match.
  for (auto [peer, headers] : {std::pair{PHONE, Headers{}}, std::pair{ADMIN, PROXIED}, std::pair{"10.0.0.9", Headers{}}}) {
    auto r = get(peer, "/remote", headers);
    ASSERT_EQ(r.status, 200) << peer;
    EXPECT_NE(r.body.find("<title>TarnWell - Remote Access</title>"), std::string::npos);
    EXPECT_NE(r.body.find("Admin Only"), std::string::npos) << peer;
    EXPECT_NE(r.body.find("Only administrators can configure remote access settings.<br>Please contact your server "
                          "administrator."),
              std::string::npos);
    // The controls must be missing from the HTML itself, not just hidden by styling.
    EXPECT_EQ(r.body.find("remoteToggle"), std::string::npos) << peer;
    EXPECT_EQ(r.body.find("class=\"admin-badge\""), std::string::npos) << peer;
  }
  auto r = get(ADMIN, "/remote");
  EXPECT_NE(r.body.find("content=\"width=device-width, initial-scale=1.0\""), std::string::npos);
  EXPECT_NE(r.body.find("<a href=\"/remote\" class=\"nav-item active\">"), std::string::npos);
  // Nothing has been saved yet, so the default record applies: the URL and QR sections are hidden
  // and the token field is empty. The configured port, 9200, must show up in the sample ngrok
  // command.
  for (const char* part : {"Remote Access Configuration", "id=\"remoteToggle\"", "Disabled", "id=\"urlSection\" hidden",
                           "Public URL (e.g., ngrok, cloudflare tunnel)", "Tunnel Service:",
                           "Authentication Token (Optional)",
                           "type=\"password\" class=\"settings-input\" id=\"authToken\" value=\"\"",
                           "Enter token for tunnel API (optional)", "id=\"saveRemoteBtn\">Save Configuration",
                           "How to setup remote access:", "<code>ngrok http 9200</code>", "id=\"qrSection\" hidden",
                           "No public URL configured", "class=\"admin-badge\""})
    EXPECT_NE(r.body.find(part), std::string::npos) << part;
}

TEST_F(Remote, StoredValuesAreEscapedForTheirPlace) {
  const std::string hostile = "https://x.example/\"'><script>alert(1)</script></script>&";
  ASSERT_EQ(post(ADMIN, "/api/remote-config",
                 json({{"enabled", true}, {"public_url", hostile}, {"tunnel_type", "cloud\"</script>flare"}}).dump())
                .status,
            200);
  auto r = get(ADMIN, "/remote");
  EXPECT_EQ(r.body.find("<script>alert(1)"), std::string::npos);
  EXPECT_EQ(r.body.find("\"'>"), std::string::npos);
  EXPECT_NE(r.body.find("value=\"https://x.example/&quot;&#x27;&gt;&lt;script&gt;"), std::string::npos);
  // One script element: nothing the server placed into it could end it.
  std::size_t open = 0, close = 0;
  // `</script` is not counted here, because the slash separates `<` from `script`. Moving on by
  // one character after a hit finds the next one.
  for (auto at = r.body.find("<script"); at != std::string::npos; at = r.body.find("<script", at + 1)) ++open;
  for (auto at = r.body.find("</script"); at != std::string::npos; at = r.body.find("</script", at + 1)) ++close;
  EXPECT_EQ(open, 1u);
  EXPECT_EQ(close, 1u);
  // The stored tunnel type is hostile text that belongs to no button, so none may be marked as
  // selected.
  EXPECT_EQ(r.body.find("class=\"tunnel-btn selected\""), std::string::npos) << "an unknown tunnel selects none";
  EXPECT_NE(r.body.find("id=\"qrSection\">"), std::string::npos) << "enabled with a URL: the QR section shows";
}

TEST_F(Remote, TheDefaultRecordSelectsNoTunnelAndAMissingKeySelectsNgrok) {
  // No file: the default record's "none".
  EXPECT_EQ(get(ADMIN, "/remote").body.find("class=\"tunnel-btn selected\""), std::string::npos);
  // The record has no `tunnel_type` and loading does not add one, so the page falls back on ngrok.
  // This differs from saving without the key, which stores `custom`.
  std::ofstream(file) << R"({"enabled": true, "public_url": "https://a.example"})";
  // A second set of services is loaded because the fixture's own was built before this file
  // existed.
  app::Services reloaded = app::load_services();
  auto r = dispatch(reloaded, ADMIN, request("GET", "/remote"));
  EXPECT_NE(r.body.find("class=\"tunnel-btn selected\" data-tunnel=\"ngrok\""), std::string::npos);
  EXPECT_NE(r.body.find("class=\"remote-toggle on\""), std::string::npos);
  EXPECT_NE(r.body.find("value=\"https://a.example\""), std::string::npos);
}

}  // namespace
}  // namespace tarnwell::remote

// The port setting, the settings page's three views and the client monitor's
// gate, from the administrator, a phone and a proxied administrator address.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "access/auth_manager.h"
#include "app/services.h"
#include "core/config_store.h"
#include "support/test_env.h"
#include "web/settings_api.h"

namespace tarnwell::web {
namespace {
using nlohmann::json;
using testing::dispatch;
using testing::request;
using testing::Response;

constexpr const char* PHONE = "192.168.1.20";
constexpr const char* ADMIN = "127.0.0.1";
// The header claims loopback as the client, and still has to take the administrator's rights away
// from a loopback peer.
const std::vector<std::pair<std::string, std::string>> PROXIED = {{"X-Forwarded-For", "127.0.0.1"}};

// The path of config.json is built from home and the services are loaded after it, so home has to
// stay the first member. Tests use the path to compare the file with the running configuration, or
// to get in the way of saving.
struct Settings : ::testing::Test {
  testing::TestHome home;
  app::Services services = app::load_services();
  std::filesystem::path config_file = home.data_dir() / "config.json";

  void SetUp() override { services.auth_manager->approve_ip(PHONE); }

  Response get(const char* peer, const std::string& target, std::vector<std::pair<std::string, std::string>> h = {}) {
    return dispatch(services, peer, request("GET", target, h));
  }
  Response post(const char* peer, const std::string& target, const std::string& body,
                std::vector<std::pair<std::string, std::string>> h = {}) {
    return dispatch(services, peer, request("POST", target, h, body));
  }
};

TEST(PortSetting, BodiesAndTheirOutcome) {
  struct Case {
    const char* body;
    // Zero can mark a refusal because it lies outside the accepted range of 1024 to 65535.
    int port;             // 0: refused
    const char* error;
  };
  // The kind of value is judged apart from its range. A string of digits is accepted, with spaces
  // around it too, and one too long for any integer type is out of range, not "not a number". The
  // number 9000.9 is cut to 9000, but the string "90.5" is refused. An absent key gives 8080,
  // while an explicit null is an error. Values such as 1e300 don't fit an int, so the range has to
  // be checked before any conversion to one.
  const Case cases[] = {
      {R"({"port": 9000})", 9000, ""},
      {R"({"port": "9000"})", 9000, ""},
      {R"({"port": " 9001 "})", 9001, ""},
      {R"({"port": 9000.9})", 9000, ""},
      {R"({})", 8080, ""},
      {R"({"port": 1024})", 1024, ""},
      {R"({"port": 65535})", 65535, ""},
      {R"({"port": 1023})", 0, "Port must be 1024-65535"},
      {R"({"port": 65536})", 0, "Port must be 1024-65535"},
      {R"({"port": -1})", 0, "Port must be 1024-65535"},
      {R"({"port": 1e9})", 0, "Port must be 1024-65535"},
      {R"({"port": 1e300})", 0, "Port must be 1024-65535"},
      {R"({"port": 18446744073709551615})", 0, "Port must be 1024-65535"},
      {R"({"port": "99999999999999999999999"})", 0, "Port must be 1024-65535"},
      {R"({"port": "abc"})", 0, "port must be a whole number"},
      {R"({"port": "90.5"})", 0, "port must be a whole number"},
      {R"({"port": ""})", 0, "port must be a whole number"},
      {R"({"port": null})", 0, "port must be a whole number"},
      {R"({"port": [9000]})", 0, "port must be a whole number"},
      {R"({"port": {"n": 9000}})", 0, "port must be a whole number"},
      {R"({"port": true})", 0, "port must be a whole number"},
      {R"([9000])", 0, "request body must be a JSON object"},
      {R"(9000)", 0, "request body must be a JSON object"},
  };
  for (const auto& c : cases) {
    PortSetting result = parse_port_setting(json::parse(c.body));
    // The result holds either the port or the refusal. The ASSERT on the kind comes first because
    // std::get throws when the other one is held.
    if (c.port) {
      ASSERT_TRUE(std::holds_alternative<int>(result)) << c.body;
      EXPECT_EQ(std::get<int>(result), c.port) << c.body;
    } else {
      ASSERT_TRUE(std::holds_alternative<PortRefused>(result)) << c.body;
      EXPECT_EQ(std::get<PortRefused>(result).error, c.error) << c.body;
    }
  }
}

TEST_F(Settings, PostAnswersEveryCaseAndOnlyAcceptedPortsChangeAnything) {
  struct Case {
    const char* peer;
    bool proxied;
    std::string body;
    int status;
    const char* error;  // empty: accepted
    int port_after;
  };
  // The phone behind a proxy gets the remote message, not the one about administrators, so the
  // proxy check comes first. An empty body counts like {} and is accepted with the default port,
  // whereas a body that isn't JSON is a 400. The "*" stands for an error text that is left open.
  const Case cases[] = {
      {ADMIN, true, R"({"port": 9000})", 403, "Settings cannot be changed from remote connections", 8080},
      {PHONE, false, R"({"port": 9000})", 403, "Only administrators can change settings", 8080},
      {PHONE, true, R"({"port": 9000})", 403, "Settings cannot be changed from remote connections", 8080},
      {ADMIN, false, R"({"port": "abc"})", 400, "port must be a whole number", 8080},
      {ADMIN, false, R"({"port": 65536})", 400, "Port must be 1024-65535", 8080},
      {ADMIN, false, "not json", 400, "*", 8080},
      {ADMIN, false, R"({"port": "9000"})", 200, "", 9000},
      {ADMIN, false, R"({"port": 9100.7})", 200, "", 9100},
      {ADMIN, false, R"({})", 200, "", 8080},
      {ADMIN, false, "", 200, "", 8080},
  };
  for (const auto& c : cases) {
    // An accepted row leaves its port behind, for example 9000 and then 9100. Going back to 8080
    // each time lets a refused row show that nothing changed.
    services.config->set_port(8080);
    // The empty value is spelled with PROXIED's own type so that both branches of the conditional
    // agree.
    auto r = post(c.peer, "/api/settings", c.body, c.proxied ? PROXIED : decltype(PROXIED){});
    SCOPED_TRACE(std::string(c.peer) + " " + c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Content-type"), "application/json");
    json reply = json::parse(r.body);
    if (std::string(c.error).empty()) {
      EXPECT_EQ(reply, json({{"success", true}, {"message", "Port saved. Restart server to apply."}}));
    } else {
      EXPECT_EQ(reply["success"], false);
      if (std::string(c.error) != "*") {
        EXPECT_EQ(reply["error"], c.error);
      }
      // Also covers the "*" row: its wording is free, but some reason must be given.
      EXPECT_FALSE(reply["error"].get<std::string>().empty());
    }
    EXPECT_EQ(services.config->port(), c.port_after);
    // Read back as the phone, which may see the port though it can't change it.
    EXPECT_EQ(json::parse(get(PHONE, "/api/settings").body), json({{"port", c.port_after}}));
    EXPECT_EQ(core::load_config(config_file)["port"], c.port_after) << "the file holds what runs";
  }
}

TEST_F(Settings, APortThatCannotBeSavedIsAnErrorAndChangesNothing) {
  // 8500 is neither the default 8080 nor the posted 9000, so finding it afterwards rules out both
  // a reset and a change that was applied before saving failed.
  services.config->set_port(8500);
  std::filesystem::remove(config_file);
  // A directory with an entry in it now has the file's name. Putting a file in its place fails
  // whatever rights the test runs with, which file permissions wouldn't ensure for root.
  std::filesystem::create_directories(config_file / "in-the-way");  // the file cannot be replaced
  ::testing::internal::CaptureStdout();
  auto r = post(ADMIN, "/api/settings", R"({"port": 9000})");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.status, 500);
  json reply = json::parse(r.body);
  EXPECT_EQ(reply["success"], false);
  // Searching backwards from position 0 can only match at the very start, so this is a test for
  // the prefix; the rest of the message is left open.
  EXPECT_EQ(reply["error"].get<std::string>().rfind("Error saving config: ", 0), 0u) << reply;
  EXPECT_NE(out.find("Error saving config: "), std::string::npos);
  EXPECT_EQ(services.config->port(), 8500);
  EXPECT_EQ(json::parse(get(PHONE, "/api/settings").body)["port"], 8500);
}

TEST_F(Settings, GetIsForAdmittedClientsWithTheExactPath) {
  services.config->set_port(9300);
  EXPECT_EQ(json::parse(get(PHONE, "/api/settings").body), json({{"port", 9300}}));
  // This address was never approved, so it gets the waiting page instead of the JSON.
  auto r = get("192.168.1.99", "/api/settings");
  EXPECT_NE(r.body.find("Waiting for Approval"), std::string::npos) << "not admitted: parked";
  // The query string makes this another path, unlike for pages such as "/dashboard?x=1", which
  // ignore it.
  EXPECT_EQ(get(PHONE, "/api/settings?x=1").status, 404);
}

TEST_F(Settings, ThePageHasOneViewPerKindOfVisitor) {
  services.config->set_port(9400);
  struct Case {
    const char* peer;
    bool proxied;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {ADMIN, false,
       {"id=\"portInput\"", "value=\"9400\"", "min=\"1024\"", "max=\"65535\"", "Valid range: 1024 - 65535",
        "id=\"restartWarning\"", "Server restart required to apply changes",
        "id=\"saveBtn\" disabled>Save Port</button>", "id=\"saveStatus\"", "Chat Management",
        "This permanently removes all chat messages for all users.",
        "id=\"deleteAllChatsBtn\">Delete all chat messages</button>", "id=\"deleteChatsStatus\"",
        "class=\"admin-badge\"", "Delete ALL chat messages for all users? This cannot be undone."},
       {"Access Denied", "class=\"access-denied\""}},
      {ADMIN, true,
       {"class=\"access-denied\"", "Remote Access</h2>", "Settings can only be changed from local network.",
        "Remote management is disabled for security reasons."},
       {"portInput", "admin-badge\">", "deleteAllChatsBtn", "Are you absolutely sure?"}},
      {PHONE, false,
       {"class=\"access-denied\"", "Access Denied</h2>", "Only administrators can change server settings.",
        "Your IP: 192.168.1.20"},
       {"portInput", "admin-badge\">", "deleteAllChatsBtn", "Are you absolutely sure?"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + (c.proxied ? " proxied" : ""));
    if (c.proxied) services.auth_manager->approve_ip(c.peer);
    auto r = get(c.peer, "/settings", c.proxied ? PROXIED : decltype(PROXIED){});
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<title>TarnWell - Settings</title>"), std::string::npos);
    EXPECT_NE(r.body.find("content=\"width=device-width, initial-scale=1.0\""), std::string::npos);
    const bool local_admin = c.peer == std::string(ADMIN) && !c.proxied;
    EXPECT_EQ(r.body.find("<a href=\"/settings\" class=\"nav-item active\">") != std::string::npos, local_admin)
        << "only the administrator's menu lists Settings";
    EXPECT_EQ(r.body.find("<a href=\"/remote\"") != std::string::npos, local_admin);
    EXPECT_NE(r.body.find("Server configuration"), std::string::npos);
    for (const auto& s : c.present) EXPECT_NE(r.body.find(s), std::string::npos) << s;
    for (const auto& s : c.absent) EXPECT_EQ(r.body.find(s), std::string::npos) << s;
  }
}

TEST_F(Settings, TheClientMonitorIsForTheDirectLocalAdministratorOnly) {
  auto r = get(ADMIN, "/admin-monitor?tab=1");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<title>TarnWell — Clients (Admin)</title>"), std::string::npos);
  EXPECT_NE(r.body.find("content=\"width=device-width, initial-scale=1.0\""), std::string::npos);
  EXPECT_NE(r.body.find("<a href=\"/admin-monitor\" class=\"nav-item active\">"), std::string::npos);
  for (const char* part : {"Connected clients", "id=\"mon-meta\">…</span>", "Waiting for approval", "Blocked addresses",
                           "Active sessions (device / browser)", "id=\"sess-all\"", "id=\"mon-sel-count\">—</span>",
                           "id=\"btn-sel-dl\" disabled>Restrict upload (selected)",
                           "id=\"btn-sel-up\" disabled>Allow upload (selected)", "id=\"mon-action-hint\" aria-live=\"polite\"",
                           "<th>DL only (this device)</th>", "id=\"sess-body\""})
    EXPECT_NE(r.body.find(part), std::string::npos) << part;

  services.auth_manager->approve_ip(ADMIN);
  const char* forbidden = "<h1>403</h1><p>Admin access only (local network).</p>";
  for (auto [peer, headers] : {std::pair{PHONE, decltype(PROXIED){}}, std::pair{ADMIN, PROXIED}}) {
    r = get(peer, "/admin-monitor", headers);
    EXPECT_EQ(r.status, 403) << peer;
    EXPECT_EQ(r.body, forbidden) << peer;
  }
  // DNS rebinding: the loopback peer asked under a foreign name is no administrator either.
  r = get(ADMIN, "/admin-monitor", {{"Host", "evil.example:8080"}});
  EXPECT_NE(r.status, 200);
  EXPECT_EQ(r.body.find("Connected clients"), std::string::npos);
}

TEST(SettingsServer, ANewPortIsSavedWhileTheListenerKeepsItsPort) {
  // Unlike the tests above, this one talks to a running server, since only a listener can show
  // that it keeps its port.
  testing::TestServer server;
  auto r = server.post("/api/settings", R"({"port": 9000})", {{"Content-Type", "application/json"}});
  ASSERT_EQ(r.status, 200) << r.body;
  // Still answering on the port it was started on, and reporting the new one.
  r = server.get("/api/settings");
  EXPECT_EQ(json::parse(r.body), json({{"port", 9000}}));
  // The form has to offer the saved port, 9000, and not the one the server is listening on.
  r = server.get("/settings");
  EXPECT_NE(r.body.find("value=\"9000\""), std::string::npos);
  EXPECT_EQ(core::load_config(server.home().data_dir() / "config.json")["port"], 9000);
}

}  // namespace
}  // namespace tarnwell::web

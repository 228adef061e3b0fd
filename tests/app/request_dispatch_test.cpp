// The access gate, the route table and the frame's answers, driven without a
// socket from any peer address.
#include <gtest/gtest.h>

#include <fstream>

#include "access/auth_manager.h"
#include "access/session_tracker.h"
#include "chat/chat_store.h"
#include "core/config_store.h"
#include "core/text.h"
#include "http/host_check.h"
#include "remote/remote_access.h"
#include "support/test_env.h"
#include "web/secure_address.h"
#include "web/server_addresses.h"

namespace tarnwell::app {
namespace {
using nlohmann::json;
using testing::dispatch;
using testing::request;
using testing::Response;

// Hands raw request text and an invented peer address to the program's dispatcher and checks the
// reply together with what it changed: pending requests, access lists, sessions, files and log
// lines. The fixture loads the services on a temporary home, and tests alter them through the
// managers or by rewriting config.json and reloading it. Together the tests pin the order of the
// checks: the Host name and the origin of a POST first, then the access gate, then the rights of a
// single route. One test repeats the Host check over a real socket.
constexpr const char* PHONE = "192.168.1.20";
// The session tests expect this to be read as the browser Chrome on the device Android.
constexpr const char* PHONE_UA = "Mozilla/5.0 (Linux; Android 13) Chrome/120 Mobile Safari/537.36";

struct Dispatch : ::testing::Test {
  testing::TestHome home;
  // load_services takes no path, so home has to be set up before this runs and must outlive the
  // services; the order of the fields ensures both.
  app::Services services = app::load_services();
  access::AuthManager& auth = *services.auth_manager;

  Response get(const char* peer, const std::string& target, std::vector<std::pair<std::string, std::string>> h = {}) {
    return dispatch(services, peer, request("GET", target, h));
  }
  Response post(const char* peer, const std::string& target, const std::string& body,
                std::vector<std::pair<std::string, std::string>> h = {}) {
    return dispatch(services, peer, request("POST", target, h, body));
  }
};

TEST_F(Dispatch, NewClientIsParkedAndRecordedOnce) {
  auto r = get(PHONE, "/files", {{"User-Agent", PHONE_UA}});
  // A parked client gets the waiting page with status 200, so tests for parking look at the text
  // and not at the status.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-type"), "text/html; charset=utf-8");
  EXPECT_NE(r.body.find("Waiting for Approval"), std::string::npos);
  EXPECT_NE(r.body.find("Your IP: 192.168.1.20"), std::string::npos);
  auto pending = auth.get_pending_requests();
  ASSERT_EQ(pending.size(), 1u);
  // Kept to show later that the second page, sent without a user agent, leaves the entry as it
  // was.
  double first_time = pending[0].second.time;
  EXPECT_EQ(pending[0].second.user_agent, PHONE_UA);
  get(PHONE, "/send");
  pending = auth.get_pending_requests();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].second.time, first_time) << "a second page does not renew the entry";
}

TEST_F(Dispatch, CheckAuthIsPublicButItsQueryFormIsNot) {
  auto r = get(PHONE, "/api/check-auth");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body), json({{"authorized", false}, {"rejected", false}, {"pending", false}}));
  // Asking for the state must not itself count as asking for access.
  EXPECT_TRUE(auth.get_pending_requests().empty());
  // The public route is matched against the target with its query, so "?x=1" makes it an ordinary
  // path that goes through the gate and parks the client.
  r = get(PHONE, "/api/check-auth?x=1");
  EXPECT_NE(r.body.find("Waiting for Approval"), std::string::npos);
  EXPECT_EQ(auth.get_pending_requests().size(), 1u);
  // The same check now answers true, because the request before it recorded the client.
  EXPECT_EQ(json::parse(get(PHONE, "/api/check-auth").body)["pending"], true);
}

TEST_F(Dispatch, BlockedClientIsRefusedEverywhereButTheChecks) {
  auth.reject_ip(PHONE);
  auto r = get(PHONE, "/files");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "<h1>Access Denied</h1><p>Your IP has been blocked by administrator.</p>");
  // A refused GET gets a page to read, while a refused POST carries its message in the status
  // line.
  r = post(PHONE, "/upload", "x");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.reason, "Not authorized");
  EXPECT_EQ(json::parse(get(PHONE, "/api/check-auth").body)["rejected"], true);
  // A blocked address may not come back as a new request for approval.
  EXPECT_TRUE(auth.get_pending_requests().empty());
}

TEST_F(Dispatch, AdmittedClientsAreTouchedAndUnroutedPathsAre404) {
  auth.approve_ip(PHONE);
  // The last target exists only without its query, so it too counts as unrouted.
  for (const char* target : {"/config.json", "/../auth.json", "/api/can-upload?x=1"}) {
    auto r = get(PHONE, target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.reason, "File not found") << target;
  }
  auto r = get(PHONE, "/api/can-upload", {{"User-Agent", PHONE_UA}});
  EXPECT_EQ(json::parse(r.body), json({{"can_upload", true}, {"reason", ""}}));
  auto sessions = services.session_tracker->sessions();
  // Sessions are kept apart by user agent as well as by address: the three requests above share
  // one, and the last request opens another.
  ASSERT_EQ(sessions.size(), 2u) << "one browser without a user agent, one with";
  // Even a request answered with 404 updates the session, so the last target of the loop is the
  // one recorded.
  EXPECT_EQ(sessions[0].last_path, "/api/can-upload?x=1");
  EXPECT_EQ(sessions[1].browser, "Chrome");
}

TEST_F(Dispatch, PublicChecksDoNotTouchClientsThatAreNotAdmitted) {
  get(PHONE, "/api/check-auth");
  get(PHONE, "/api/check-admin");
  // The two checks answer anyone, so they must not fill the session list with clients nobody has
  // approved.
  EXPECT_TRUE(services.session_tracker->sessions().empty());
}

TEST_F(Dispatch, CheckAdminReportsAddressAndProxy) {
  EXPECT_EQ(json::parse(get("127.0.0.1", "/api/check-admin").body),
            json({{"is_admin", true}, {"ip", "127.0.0.1"}, {"is_remote", false}}));
  EXPECT_EQ(json::parse(get(PHONE, "/api/check-admin").body),
            json({{"is_admin", false}, {"ip", PHONE}, {"is_remote", false}}));
  // The presence of the header makes the request remote. Its value is loopback here, and that must
  // not give administrator rights.
  EXPECT_EQ(json::parse(get("127.0.0.1", "/api/check-admin", {{"X-Forwarded-For", "127.0.0.1"}}).body),
            json({{"is_admin", false}, {"ip", "127.0.0.1"}, {"is_remote", true}}));
}

TEST_F(Dispatch, ProxyHeadersDecideTheClientAddress) {
  // From a tunnel on this machine the forwarded address is the client.
  auto r = get("127.0.0.1", "/files", {{"X-Forwarded-For", "203.0.113.9, 10.0.0.1"}});
  EXPECT_NE(r.body.find("Your IP: 203.0.113.9"), std::string::npos);
  ASSERT_EQ(auth.get_pending_requests().size(), 1u);
  EXPECT_EQ(auth.get_pending_requests()[0].first, "203.0.113.9");
  // Only X-Forwarded-Proto: remote, but the address is the peer's, and loopback through a proxy is not local.
  r = get("127.0.0.1", "/files", {{"X-Forwarded-Proto", "https"}});
  EXPECT_NE(r.body.find("Your IP: 127.0.0.1"), std::string::npos);
  // An empty X-Forwarded-For alone is not a proxy.
  EXPECT_EQ(json::parse(get("127.0.0.1", "/api/check-admin", {{"X-Forwarded-For", ""}}).body)["is_remote"], false);
}

TEST_F(Dispatch, ForwardedAddressFromAnUntrustedPeerIsNotBelieved) {
  // Approves the address the phone is going to claim, so believing the header would show at once
  // as an admitted request.
  auth.approve_ip("10.0.0.50");
  auto r = get(PHONE, "/api/check-admin", {{"X-Forwarded-For", "10.0.0.50"}});
  // The claimed address is ignored, yet the request still counts as remote because it carries the
  // header.
  EXPECT_EQ(json::parse(r.body), json({{"is_admin", false}, {"ip", PHONE}, {"is_remote", true}}));
  r = get(PHONE, "/api/can-upload", {{"X-Forwarded-For", "10.0.0.50"}});
  EXPECT_NE(r.body.find("Waiting for Approval"), std::string::npos) << "gated by the peer address";
  EXPECT_EQ(auth.get_pending_requests()[0].first, PHONE);

  // A proxy named in trusted_proxies is believed.
  std::ofstream(home.data_dir() / "config.json") << R"({"trusted_proxies": ["192.168.1.20"]})";
  // The services read the configuration when the fixture was built, so a file written later takes
  // effect only through this call.
  services.config->reload();
  r = get(PHONE, "/api/can-upload", {{"X-Forwarded-For", "10.0.0.50"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body)["can_upload"], true);
}

TEST_F(Dispatch, ForeignHostNamesAreRefusedBeforeEveryRouteEvenForApprovedDevices) {
  // With the device approved, the access gate cannot be what refuses the requests below.
  auth.approve_ip(PHONE);
  std::ofstream(home.upload_dir() / "shared.txt") << "secret";
  // The entry has capitals and a port, while the cases send "files.home.example"; neither
  // difference may matter.
  std::ofstream(home.data_dir() / "config.json") << R"({"allowed_hosts": ["Files.Home.Example:8080"]})";
  services.config->reload();
  // Host names are compared without regard to case, so the cases are built from the lower-case
  // form.
  const std::string machine = core::to_lower(web::host_name());
  const std::string address = "http://" + web::get_all_ips().front() + ":8080";
  struct Case {
    std::string host;
    bool served;
  };
  // Addresses are served whatever they are, since a page on a foreign site reaches this server
  // under a name. The refused rows place an accepted name or address at the start of a longer one,
  // so a prefix comparison would fail. A bare ::1 is no valid Host, because IPv6 needs brackets
  // there.
  std::vector<Case> cases = {
      {"192.168.1.5:8080", true},
      {"[::1]:8080", true},
      {"LOCALHOST:8080", true},
      {"files.home.example", true},
      {"evil.example:8080", false},
      {"localhost.evil.example", false},
      {"evil.example.", false},
      {"192.168.1.5.evil.example", false},
      {"::1", false},
      {"files.home.example.evil.example", false},
  };
  // The machine's name is tried only if it is a valid host without a dot; otherwise adding
  // ".local." would not give a name the server has to know.
  if (http::parse_host_header(machine) && !machine.empty() && machine.find('.') == std::string::npos) {
    cases.push_back({machine + ":8080", true});
    cases.push_back({machine + ".local.", true});
    cases.push_back({machine + ".evil.example", false});
  }
  // What a page on the foreign name would do once its name points here.
  struct Ask {
    const char* method;
    const char* target;
    const char* body;
    // True if the refusal has to be JSON, false if it has to be a page.
    bool api;
  };
  const Ask asks[] = {
      {"GET", "/api/files", "", true},
      {"GET", "/download/shared.txt", "", false},
      {"POST", "/api/text-file/create", R"({"filename": "planted.txt", "content": "x"})", true},
      {"POST", "/api/text-file/save", R"({"filename": "shared.txt", "content": "overwritten"})", true},
      {"POST", "/api/chat/send", R"({"to_fingerprint": "x", "message": "hi"})", true},
      // Rows answered before the gate.
      {"GET", "/api/remote-status", "", true},
      {"GET", "/remote", "", false},
      {"GET", "/api/qr?url=x", "", true},
      {"GET", "/manifest.webmanifest", "", false},
      {"GET", "/icons/tarnwell-192.png", "", false},
      {"GET", "/apple-touch-icon.png", "", false},
      {"HEAD", "/files", "", false},
  };
  for (const auto& c : cases) {
    for (const auto& a : asks) {
      if (c.served && std::string(a.method) == "POST") continue;  // the files below stay as they were
      auto r = dispatch(services, PHONE, request(a.method, a.target, {{"Host", c.host}}, a.body));
      std::string what = c.host + " " + a.method + " " + a.target;
      if (c.served) {
        // Under an accepted name any other status is fine, for the waiting page or a missing route
        // is not the concern here.
        EXPECT_NE(r.status, 421) << what;
        continue;
      }
      EXPECT_EQ(r.status, 421) << what;
      EXPECT_EQ(r.reason, "Misdirected Request") << what;
      // A HEAD reply has no body, so only its status and reason can be checked.
      if (std::string(a.method) == "HEAD") {
        EXPECT_TRUE(r.body.empty()) << what;
      } else if (a.api) {
        EXPECT_EQ(r.header("Content-type"), "application/json") << what;
        auto reply = json::parse(r.body);
        EXPECT_EQ(reply["success"], false) << what;
        EXPECT_EQ(reply["address"], address) << what;
        // The refusal names the host as it was sent, port included, and the address to use in its
        // place.
        EXPECT_EQ(reply["error"], "This server does not answer to the name " + c.host + "; use " + address) << what;
      } else {
        EXPECT_EQ(r.header("Content-type"), "text/html; charset=utf-8") << what;
        EXPECT_NE(r.body.find("<h1>Wrong address</h1>"), std::string::npos) << what;
        EXPECT_NE(r.body.find("Open it at <a href=\"" + address + "\">" + address + "</a>"), std::string::npos) << what;
        EXPECT_EQ(r.body.find("secret"), std::string::npos) << what;
      }
    }
  }
  // Checked after all the refused requests: a 421 with the file written or the message stored all
  // the same would pass the checks above.
  EXPECT_FALSE(std::filesystem::exists(home.upload_dir() / "planted.txt"));
  std::ifstream in(home.upload_dir() / "shared.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "secret");
  EXPECT_TRUE(services.chat_store->with_messages([](const auto& messages) { return messages.empty(); }));
  // Under an allowed name the same device works as under the address.
  auto r = post(PHONE, "/api/text-file/create", R"({"filename": "made.txt", "content": "x"})",
                {{"Host", "files.home.example:8080"}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(std::filesystem::exists(home.upload_dir() / "made.txt"));
}

TEST_F(Dispatch, RefusalPageEscapesTheHost) {
  auto r = get(PHONE, "/", {{"Host", "evil\"><script>alert(1)</script>"}});
  EXPECT_EQ(r.status, 421);
  // Both halves are needed, since the raw tag could be missing simply because the host is not
  // shown at all.
  EXPECT_EQ(r.body.find("<script>alert"), std::string::npos);
  EXPECT_NE(r.body.find("evil&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  // The name has 60000 characters and the whole page must stay below 4000.
  r = get(PHONE, "/", {{"Host", std::string(60000, 'a') + ".example"}});
  EXPECT_EQ(r.status, 421);
  EXPECT_LT(r.body.size(), 4000u) << "the answer repeats only the start of a long name";
}

TEST_F(Dispatch, RequestsWithoutHostAndOptionsAreServed) {
  auth.approve_ip(PHONE);
  // Written out by hand because HTTP/1.0 allows a request without a Host line; with no name given
  // there is nothing to refuse.
  auto r = dispatch(services, PHONE, "GET /api/can-upload HTTP/1.0\r\n\r\n");
  EXPECT_EQ(r.status, 200);
  // OPTIONS is answered even under a foreign name, and its reply has no body that could reveal
  // anything.
  r = dispatch(services, PHONE, request("OPTIONS", "/api/files", {{"Host", "evil.example"}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.empty());
}

TEST_F(Dispatch, TheTunnelsHostIsServedOnlyThroughTheTunnel) {
  // save returns an error text, and an empty one means success. The capitals and the final slash
  // must not keep the host from matching "tunnel.example".
  ASSERT_EQ(services.remote_access->save({{"enabled", false}, {"public_url", "https://Tunnel.Example/"}}), "");
  // Both addresses are approved, so the difference between 200 and 421 below comes from the host
  // check alone.
  auth.approve_ip("203.0.113.9");
  auth.approve_ip(PHONE);
  const std::vector<std::pair<std::string, std::string>> tunnel = {{"Host", "tunnel.example"},
                                                                   {"X-Forwarded-For", "203.0.113.9"}};
  // From the tunnel client on this machine; with remote access switched off too.
  auto r = get("127.0.0.1", "/api/can-upload", tunnel);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body)["can_upload"], true);
  // The same name from a device, or proxied by a peer that is not trusted, names a foreign host.
  EXPECT_EQ(get(PHONE, "/api/can-upload", {{"Host", "tunnel.example"}}).status, 421);
  r = get(PHONE, "/api/can-upload", tunnel);
  EXPECT_EQ(r.status, 421);
  // The phone is sent to the local address, because its forwarding header is not believed and it
  // counts as a client of this network.
  EXPECT_EQ(json::parse(r.body)["address"], "http://" + web::get_all_ips().front() + ":8080");
  // Another name through the tunnel is told the public address.
  r = get("127.0.0.1", "/files", {{"Host", "evil.example"}, {"X-Forwarded-For", "203.0.113.9"}});
  EXPECT_EQ(r.status, 421);
  // The link repeats the public URL as it was stored, with its capitals.
  EXPECT_NE(r.body.find("href=\"https://Tunnel.Example/\""), std::string::npos);
  // A stored URL that is no web address is never offered as a link.
  ASSERT_EQ(services.remote_access->save({{"enabled", false}, {"public_url", "javascript:alert(1)"}}), "");
  r = get("127.0.0.1", "/files", {{"Host", "evil.example"}, {"X-Forwarded-For", "203.0.113.9"}});
  EXPECT_EQ(r.status, 421);
  EXPECT_EQ(r.body.find("javascript:"), std::string::npos);
  // With no usable public URL the refusal falls back to the local address.
  EXPECT_NE(r.body.find("href=\"" + web::plain_url(web::get_all_ips().front(), 8080) + "\""), std::string::npos);
}

TEST(DispatchServer, AForeignNameIsRefusedOnTheWire) {
  testing::TestServer server;
  std::ofstream(server.home().upload_dir() / "shared.txt") << "secret";
  // The port is the right one, so only the name can be the reason for the refusal.
  auto r = server.get("/download/shared.txt", {{"Host", "rebound.example:" + std::to_string(server.port())}});
  EXPECT_EQ(r.status, 421);
  EXPECT_EQ(r.body.find("secret"), std::string::npos);
  EXPECT_NE(r.body.find("does not answer to the name <span class=\"name\">rebound.example:"), std::string::npos);
  // The same file under an accepted name shows that it was there to be served.
  r = server.get("/download/shared.txt", {{"Host", "localhost:" + std::to_string(server.port())}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "secret");
}

TEST_F(Dispatch, LoopbackRequestsUnderAnAllowedNameAreNotLocal) {
  // The name is allowed for serving, and the test shows that this gives no administrator rights. A
  // proxy on this machine that adds no forwarding headers would connect in just this way.
  std::ofstream(home.data_dir() / "config.json") << R"({"allowed_hosts": ["files.home.example"]})";
  services.config->reload();
  struct Case {
    const char* host;
    bool local;
  };
  const Case cases[] = {{"127.0.0.1:8080", true},
                        {"localhost:8080", true},
                        {"[::1]:8080", true},
                        {"192.168.1.5:8080", true},
                        {"files.home.example", false}};
  for (const auto& c : cases) {
    auto r = get("127.0.0.1", "/api/check-admin", {{"Host", c.host}});
    EXPECT_EQ(json::parse(r.body)["is_admin"], c.local) << c.host;
    r = get("127.0.0.1", "/api/pending-requests", {{"Host", c.host}});
    // The list and the waiting page both come with 200, so the next line tells them apart by the
    // text.
    EXPECT_EQ(r.status, 200) << c.host;
    // Compares two truth values: the waiting page must be missing exactly when the request counts
    // as local.
    EXPECT_EQ(r.body.find("Waiting for Approval") == std::string::npos, c.local) << c.host;
  }
  // A loopback request without any Host still counts as local.
  auto r = dispatch(services, "127.0.0.1", "GET /api/check-admin HTTP/1.0\r\n\r\n");
  EXPECT_EQ(json::parse(r.body)["is_admin"], true);
}

TEST_F(Dispatch, CrossSitePostsAreRefusedBeforeAnyRoute) {
  auto body = R"({"ip": "10.0.0.9"})";
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool refused;
  };
  const Case cases[] = {
      {{{"Origin", "http://evil.example"}}, true},
      {{{"Origin", "null"}}, true},
      {{{"Sec-Fetch-Site", "cross-site"}}, true},
      {{{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}}, false},
      {{{"Host", "127.0.0.1"}, {"Origin", "http://127.0.0.1:80"}}, false},
      {{{"Sec-Fetch-Site", "same-origin"}}, false},
      {{}, false},
      // Without Origin, the Referer tells where the form was.
      {{{"Referer", "http://evil.example:8080/form.html"}}, true},
      {{{"Referer", "http://127.0.0.1.evil.example/"}}, true},
      {{{"Referer", "about:blank"}}, true},
      {{{"Host", "127.0.0.1:8080"}, {"Referer", "http://127.0.0.1:8080/remote?x=1"}}, false},
      {{{"Host", "127.0.0.1"}, {"Referer", "https://127.0.0.1:443/"}}, false},
      {{{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}, {"Referer", "http://evil.example/"}}, false},
      {{{"Referer", ""}}, false},
  };
  for (const auto& c : cases) {
    // Without this, an approval from an earlier row would still stand and the last check would
    // fail for a refused one.
    auth.remove_ip("10.0.0.9");
    auto r = post("127.0.0.1", "/api/approve-ip", body, c.headers);
    EXPECT_EQ(r.status, c.refused ? 403 : 200) << r.status_line;
    if (c.refused) {
      EXPECT_EQ(r.reason, "Cross-site request refused");
    }
    // The list itself shows whether the route ran, so a route that acts before it is refused would
    // be noticed.
    EXPECT_EQ(auth.is_authorized("10.0.0.9"), !c.refused);
  }
}

TEST_F(Dispatch, AdministratorRoutesRefuseEveryoneElse) {
  // An approved device passes the gate, so the 403 below comes from the administrator check of
  // each route.
  auth.approve_ip(PHONE);
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* reason_or_error;
  };
  const Case cases[] = {
      {"GET", "/api/admin/clients", 403, "Admin only"},
      {"GET", "/api/pending-requests", 403, "Admin only"},
      {"GET", "/api/authorized-ips", 403, "Admin only"},
      {"POST", "/api/approve-ip", 403, "Admin access denied for remote connections"},
      {"POST", "/api/reject-ip", 403, "Admin access denied for remote connections"},
      {"POST", "/api/remove-ip", 403, "Admin access denied for remote connections"},
      {"POST", "/api/admin/permissions", 403, "Admin only (local network)"},
  };
  for (const auto& c : cases) {
    auto r = dispatch(services, PHONE, request(c.method, c.target, {}, std::string(c.method) == "POST" ? "{}" : ""));
    EXPECT_EQ(r.status, c.status) << c.target;
    // Some of these routes refuse in JSON and others with an error page whose message is in the
    // status line; the content type tells which to read.
    if (r.header("Content-type") == "application/json") {
      EXPECT_EQ(json::parse(r.body), json({{"success", false}, {"error", c.reason_or_error}})) << c.target;
    } else {
      EXPECT_EQ(r.reason, c.reason_or_error) << c.target;
    }
  }
  // A tunnel whose forwarded address is an administrator address is not the administrator.
  auto r = get("127.0.0.1", "/api/admin/clients", {{"X-Forwarded-For", PHONE}});
  // Refused although the connection itself comes from loopback, which without the header would be
  // the administrator.
  EXPECT_EQ(r.status, 403);
}

TEST_F(Dispatch, AdministratorChangesTheAccessList) {
  // The blanks around the address must be cut off, or the list would hold an entry no client can
  // match.
  auto r = post("127.0.0.1", "/api/approve-ip", R"({"ip": "  192.168.1.20  "})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body), json({{"success", true}}));
  EXPECT_TRUE(auth.is_authorized(PHONE));
  r = get("127.0.0.1", "/api/authorized-ips");
  EXPECT_EQ(json::parse(r.body), json({{"whitelist", {PHONE}}, {"blacklist", json::array()}}));

  struct Bad {
    const char* body;
    const char* error;  // nullptr: any message
  };
  // An empty body, a blank address and null all count as no address given. A number, an array and
  // broken JSON are refused too, with no fixed wording.
  const Bad bad[] = {{"", "ip is required"}, {R"({"ip": "   "})", "ip is required"}, {R"({"ip": null})", "ip is required"},
                     {"[1]", nullptr},         {"{not json", nullptr},             {R"({"ip": 5})", nullptr}};
  for (const auto& b : bad) {
    r = post("127.0.0.1", "/api/remove-ip", b.body);
    EXPECT_EQ(r.status, 400) << b.body;
    auto reply = json::parse(r.body);
    EXPECT_EQ(reply["success"], false);
    if (b.error) {
      EXPECT_EQ(reply["error"], b.error) << b.body;
    }
    // Holds for the rows without a fixed message too: the error is always text a page can show.
    EXPECT_TRUE(reply["error"].is_string());
  }
  r = post("127.0.0.1", "/api/reject-ip", R"({"ip": "192.168.1.20"})");
  EXPECT_TRUE(auth.is_blacklisted(PHONE));
  r = post("127.0.0.1", "/api/remove-ip", R"({"ip": "192.168.1.20"})");
  // The removal route clears the block as well, not only an approval.
  EXPECT_FALSE(auth.is_blacklisted(PHONE));
}

TEST_F(Dispatch, AdministratorAddressOutsideTheWhitelistCanApproveButIsStillParked) {
  // Administrator rights and the access list are separate: this address may approve others, but
  // its own pages still go through the gate.
  services.config->set_admin_ips({"10.0.0.5"});
  auto r = post("10.0.0.5", "/api/approve-ip", R"({"ip": "10.0.0.77"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(auth.is_authorized("10.0.0.77"));
  EXPECT_NE(get("10.0.0.5", "/files").body.find("Waiting for Approval"), std::string::npos);
}

TEST_F(Dispatch, PendingRequestsListsAddressesInOrder) {
  get("10.0.0.1", "/", {{"User-Agent", "A"}});
  get("10.0.0.2", "/");
  auto r = get("127.0.0.1", "/api/pending-requests");
  // ordered_json keeps the keys in the order of the text, while plain json would sort them and
  // hide the order the server sent.
  auto body = nlohmann::ordered_json::parse(r.body);
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body.begin().key(), "10.0.0.1");
  EXPECT_EQ(body["10.0.0.1"]["user_agent"], "A");
  EXPECT_TRUE(body["10.0.0.1"]["time"].is_number());
  // The stored entry is not passed on whole; the reply leaves this field out.
  EXPECT_FALSE(body["10.0.0.1"].contains("status"));
}

TEST_F(Dispatch, AdminPermissionsAndSnapshot) {
  auth.approve_ip(PHONE);
  get(PHONE, "/api/can-upload", {{"User-Agent", PHONE_UA}});
  auto r = post("127.0.0.1", "/api/admin/permissions", R"({"ips_download_only": ["192.168.1.20"]})");
  EXPECT_EQ(json::parse(r.body), json({{"success", true}}));
  r = get(PHONE, "/api/can-upload", {{"User-Agent", PHONE_UA}});
  // The phone stays approved and only loses the right to upload, so it gets an answer and not the
  // waiting page.
  EXPECT_EQ(json::parse(r.body), json({{"can_upload", false}, {"reason", "This IP is restricted to download only."}}));
  r = get("127.0.0.1", "/api/admin/clients");
  auto snap = json::parse(r.body);
  // A rule for one address must not turn on the switch that holds for everyone.
  EXPECT_EQ(snap["global_upload_disabled"], false);
  bool found = false;
  for (const auto& s : snap["sessions"])
    if (s["ip"] == PHONE) {
      // Without this flag the test would pass when the session is missing, since the checks in the
      // loop would never run.
      found = true;
      EXPECT_EQ(s["upload_allowed"], false);
      EXPECT_EQ(s["device"], "Android");
    }
  EXPECT_TRUE(found);
  // An array is valid JSON, but the route needs an object.
  r = post("127.0.0.1", "/api/admin/permissions", "[1, 2]");
  EXPECT_EQ(r.status, 400);
  r = post("127.0.0.1", "/api/admin/permissions", "");
  EXPECT_EQ(r.status, 200) << "an empty body is {}";
}

TEST_F(Dispatch, HeadAndOptions) {
  auto r = dispatch(services, "127.0.0.1", request("HEAD", "/files"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.reason, "File not found");
  EXPECT_TRUE(r.body.empty());
  // The length is still announced although the body is held back.
  EXPECT_NE(r.header("Content-Length"), "");
  r = dispatch(services, PHONE, request("HEAD", "/files"));
  // A GET from this phone would get the waiting page with 200, while HEAD is refused outright.
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.reason, "Not authorized");
  EXPECT_TRUE(r.body.empty());
  EXPECT_TRUE(auth.get_pending_requests().empty()) << "HEAD records no access request";

  // Blocked before OPTIONS is sent, to show that the answer does not depend on the access lists.
  auth.reject_ip(PHONE);
  r = dispatch(services, PHONE, request("OPTIONS", "/anything"));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS, HEAD");
  EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(r.header("Cache-Control"), "no-store, no-cache, must-revalidate");
  // Without this header a browser will not let a page of another origin read the replies, whatever
  // the two headers above allow.
  EXPECT_FALSE(r.has_header("Access-Control-Allow-Origin"));
}

TEST_F(Dispatch, EveryResponseCarriesDateServerAndTheCommonHeaders) {
  auth.approve_ip(PHONE);
  // Covers three ways to a reply: a public route, an error page and the waiting page for an
  // unknown address.
  for (auto r : {get(PHONE, "/api/check-auth"), get(PHONE, "/nothing"), get("10.9.9.9", "/")}) {
    EXPECT_TRUE(r.status_line.starts_with("HTTP/1.0 ")) << r.status_line;
    EXPECT_TRUE(r.has_header("Date"));
    EXPECT_TRUE(r.has_header("Server"));
    EXPECT_EQ(r.header("Cache-Control"), "no-store, no-cache, must-revalidate");
    EXPECT_FALSE(r.has_header("Access-Control-Allow-Origin"));
  }
  auto r = get(PHONE, "/api/check-auth");
  EXPECT_EQ(r.header("Content-type"), "application/json");
  // In an HTTP/1.0 reply without a length, the closing of the connection marks the end of the
  // body.
  EXPECT_FALSE(r.has_header("Content-Length")) << "pages and JSON end with the connection";
}

TEST_F(Dispatch, UnroutedPostIsAnError) {
  auth.approve_ip(PHONE);
  auto r = post(PHONE, "/api/nothing-here", "{}");
  EXPECT_EQ(r.status, 404);
}

TEST_F(Dispatch, AccessLogPrintsOnlyFailures) {
  auth.approve_ip(PHONE);
  // Runs a request with standard output captured and splits the result at line breaks: for the
  // five-byte output "ab", break, "c", break it gives "ab" and then "c". The splitting relies on
  // the last line ending with a break too.
  auto lines_for = [&](auto&& run) {
    ::testing::internal::CaptureStdout();
    run();
    std::string out = ::testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < out.size();) {
      auto end = out.find('\n', pos);
      lines.push_back(out.substr(pos, end - pos));
      pos = end + 1;
    }
    return lines;
  };
  // A successful request has to leave no line at all.
  EXPECT_TRUE(lines_for([&] { get(PHONE, "/api/check-auth"); }).empty());
  auto lines = lines_for([&] { get(PHONE, "/nothing"); });
  // An error page leaves two lines, first the code with its message and then the request line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("] 192.168.1.20 - code 404, message File not found")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("] 192.168.1.20 - \"GET /nothing HTTP/1.1\" 404 -")) << lines[1];
  EXPECT_EQ(lines[0][0], '[');
  // With the bracket at 0 this leaves eight characters for the time stamp.
  EXPECT_EQ(lines[0][9], ']');
  lines = lines_for([&] { post(PHONE, "/api/admin/permissions", "{}"); });
  ASSERT_EQ(lines.size(), 1u) << "a JSON reply of 403 leaves one line";
  EXPECT_TRUE(lines[0].ends_with("\"POST /api/admin/permissions HTTP/1.1\" 403 -")) << lines[0];
  // The escape byte is followed by '[', which is no hex digit, so the compiler ends the \x1b
  // there.
  lines = lines_for([&] { dispatch(services, PHONE, "GET /\x1b[31mred HTTP/1.1\r\n\r\n"); });
  ASSERT_EQ(lines.size(), 2u);
  // The log has to show the byte as the four visible characters \x1b, so that it cannot change the
  // colours of a terminal.
  EXPECT_NE(lines[1].find("\\x1b[31mred"), std::string::npos) << "control characters never reach the terminal";
}

TEST_F(Dispatch, PendingPageEscapesTheForwardedAddress) {
  // Sent from loopback, where the forwarded value is believed, so the text reaches the page as the
  // client's address without being one.
  auto r = get("127.0.0.1", "/", {{"X-Forwarded-For", "<script>alert(1)</script>"}});
  EXPECT_EQ(r.body.find("<script>alert(1)"), std::string::npos);
  EXPECT_NE(r.body.find("Your IP: &lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
}

TEST_F(Dispatch, BadContentLengthIsRefused) {
  auth.approve_ip(PHONE);
  auto r = dispatch(services, PHONE, "POST /api/admin/permissions HTTP/1.1\r\nContent-Length: ten\r\n\r\n");
  // The phone is no administrator, so the route itself would have answered 403; 400 shows that the
  // length was refused earlier.
  EXPECT_EQ(r.status, 400);
}

}  // namespace
}  // namespace tarnwell::app

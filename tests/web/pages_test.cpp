// The pages as an admitted phone and as the desktop's own browser get them.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "access/auth_manager.h"
#include "app/services.h"
#include "core/config_store.h"
#include "core/version.h"
#include "http/file_server_handler.h"
#include "http/tls_status.h"
#include "http/transport.h"
#include "support/test_env.h"
#include "web/page_endpoints.h"
#include "web/qr_image.h"
#include "web/server_addresses.h"

namespace tarnwell::web {
namespace {
using testing::dispatch;
using testing::request;
using testing::Response;

// Sends GET requests from a chosen peer address through dispatch and searches the returned HTML
// for exact fragments, so a change of markup in a page has to be followed here. Each test gets
// services of its own, loaded in a test home, with PHONE already approved; ADMIN is the loopback
// address. Tests change the state behind the pages, such as uploaded files, the saved
// configuration or the TLS status, and expect the next request to show it. Saved settings need a
// reload() before the request that relies on them. The last test skips dispatch and hands
// send_page_or_error a page builder that throws.
constexpr const char* PHONE = "192.168.1.20";
constexpr const char* ADMIN = "127.0.0.1";

struct Pages : ::testing::Test {
  // Declared before services because members are built in order: the test home must be in place
  // when load_services() runs.
  testing::TestHome home;
  app::Services services = app::load_services();

  // Approved before each test, so the phone's requests are answered with the pages themselves.
  void SetUp() override { services.auth_manager->approve_ip(PHONE); }

  // The peer is passed as the client's address, which decides between phone and administrator;
  // headers are needed just for the proxy test.
  Response get(const char* peer, const std::string& target, std::vector<std::pair<std::string, std::string>> h = {}) {
    return dispatch(services, peer, request("GET", target, h));
  }
  // Writes straight into the upload folder, without an upload. The temporary stream is closed at
  // the end of the statement, so the file is complete before the next request.
  void add_file(const std::string& name, std::size_t size = 10) {
    std::ofstream(home.upload_dir() / name, std::ios::binary) << std::string(size, 'x');
  }
};

// The search resumes one character after each hit, so overlapping hits count as well: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

TEST_F(Pages, EachPageHasItsTitleViewportAndNavigationKey) {
  struct Case {
    const char* path;
    const char* title;
    const char* active_link;
    const char* heading;
  };
  // The first three paths lead to the same dashboard, one of them with a query string; each looks
  // for a different heading, so together they cover more of that page.
  const Case cases[] = {
      {"/", "TarnWell - Dashboard", "/", "<h1 class=\"page-title\">Dashboard</h1>"},
      {"/index.html", "TarnWell - Dashboard", "/", "Quick Connect"},
      {"/dashboard?x=1", "TarnWell - Dashboard", "/", "Recent Transfers"},
      {"/send", "TarnWell - Send Files", "/send", "<h1 class=\"page-title\">Send Files</h1>"},
      {"/history", "TarnWell - History", "/history", "<h1 class=\"page-title\">Transfer History</h1>"},
      {"/about", "TarnWell - About", "/about", "<h1 class=\"page-title\">About TarnWell</h1>"},
      {"/chat", "TarnWell - Chat", "/chat", "<h1 class=\"chat-panel-title\">Chat</h1>"},
  };
  for (const auto& c : cases) {
    Response r = get(PHONE, c.path);
    ASSERT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.header("Content-type"), "text/html; charset=utf-8");
    const std::string& b = r.body;
    EXPECT_TRUE(b.starts_with("<!DOCTYPE html>\n<html lang=\"en\">")) << c.path;
    EXPECT_NE(b.find(std::string("<title>") + c.title + "</title>"), std::string::npos) << c.path;
    EXPECT_NE(b.find("content=\"width=device-width, initial-scale=1.0\">"), std::string::npos)
        << c.path << ": the page can be zoomed";
    EXPECT_NE(b.find(std::string("<a href=\"") + c.active_link + "\" class=\"nav-item active\">"), std::string::npos)
        << c.path;
    // Together with the check above it, this proves that the active entry is the right one and
    // that no second entry is marked.
    EXPECT_EQ(count(b, "nav-item active"), 1u) << c.path;
    EXPECT_NE(b.find(c.heading), std::string::npos) << c.path;
    // Two opening braces mark a template slot, so finding them would mean that a value was not
    // filled in.
    EXPECT_EQ(b.find("{{"), std::string::npos) << c.path << ": every slot is filled";
    EXPECT_EQ(count(b, "<style>"), 1u);
    // Document order: header, sidebar, content, then the script with the menu toggle.
    auto header = b.find("class=\"mobile-header\""), sidebar = b.find("<aside class=\"sidebar\""),
         main = b.find("<main class=\"main-content\">"), script = b.find("function toggleMobileMenu");
    EXPECT_TRUE(header < sidebar && sidebar < main && main < script) << c.path;
    // These pages are for the administrator; their links must be absent from a phone's page, not
    // merely hidden.
    for (const char* refused : {"/admin-monitor", "href=\"/settings\"", "href=\"/remote\""})
      EXPECT_EQ(b.find(refused), std::string::npos) << c.path << ": no " << refused << " entry for a phone";
    // The sidebar's chat notifier, once, with its badge hidden at "0".
    EXPECT_EQ(count(b, "window.__tarnwellChatNotifier = true"), 1u) << c.path;
    EXPECT_NE(b.find("id=\"globalChatUnreadBadge\" hidden>0</span>"), std::string::npos) << c.path;
  }
}

TEST_F(Pages, ClientsEntryOnlyForTheDirectLocalAdministrator) {
  // Asked before ADMIN is approved: a direct request from the loopback address gets the page and
  // the entry without it.
  EXPECT_NE(get(ADMIN, "/").body.find("<a href=\"/admin-monitor\" class=\"nav-item\">"), std::string::npos);
  // The same address through a proxy is no administrator.
  services.auth_manager->approve_ip(ADMIN, true);
  // The forwarding header marks the request as coming through a proxy, even though it names the
  // loopback address again. The approval just above lets the page through with 200, so what is
  // missing is the entry and not the page.
  Response proxied = get(ADMIN, "/history", {{"X-Forwarded-For", "127.0.0.1"}});
  ASSERT_EQ(proxied.status, 200);
  EXPECT_NE(proxied.body.find("Transfer History"), std::string::npos);
  EXPECT_EQ(proxied.body.find("/admin-monitor"), std::string::npos);
}

TEST_F(Pages, DashboardShowsTheFourNewestAndTheFigures) {
  // With no files the figures must still be well formed: sizes of zero, N/A for a speed that
  // cannot be worked out, and 0 percent instead of a failed division.
  Response empty = get(PHONE, "/");
  EXPECT_NE(empty.body.find("No transfers yet"), std::string::npos);
  EXPECT_NE(empty.body.find("id=\"statTotalReceived\">0.0 B<"), std::string::npos);
  EXPECT_NE(empty.body.find("id=\"statTotalSent\">0 B<"), std::string::npos);
  EXPECT_NE(empty.body.find("id=\"statActivePeers\">0<"), std::string::npos);
  EXPECT_NE(empty.body.find("id=\"statAvgSpeed\">N/A<"), std::string::npos);
  EXPECT_NE(empty.body.find("id=\"storageInfo\">0.0 B / "), std::string::npos);
  EXPECT_NE(empty.body.find("id=\"storagePercent\">0%"), std::string::npos);

  // Six files of 1024 bytes make 6144 bytes, shown as 6.0 KB. The total counts all six, while the
  // list stops at four rows.
  for (const char* name : {"a.txt", "b.png", "c.mp4", "d.mp3", "e.zip", "f.exe"}) add_file(name, 1024);
  Response r = get(PHONE, "/");
  EXPECT_EQ(count(r.body, "class=\"transfer-row\""), 4u);
  EXPECT_NE(r.body.find("id=\"statTotalReceived\">6.0 KB<"), std::string::npos);
  EXPECT_NE(r.body.find("<span class=\"tag tag-secondary\">Port: " + std::to_string(services.config->port()) + "</span>"),
            std::string::npos);
  // A PNG signature in base64 starts with these letters, so the embedded data is a real PNG.
  EXPECT_NE(r.body.find("<img src=\"data:image/png;base64,iVBOR"), std::string::npos) << "a PNG QR code";
  EXPECT_NE(r.body.find("alt=\"QR Code\""), std::string::npos);
  EXPECT_NE(r.body.find("href=\"/history\">View All</a>"), std::string::npos);
  EXPECT_NE(r.body.find("installDropToSend({overlayId: \"dragOverlay\""), std::string::npos);
  std::smatch online;
  ASSERT_TRUE(std::regex_search(r.body, online, std::regex("Online • ([^<]+)<")));
  // The address shown is meant for other devices, which could not reach this computer through a
  // loopback address.
  EXPECT_FALSE(online[1].str().starts_with("127.")) << online[1];
}

// The secure address shows under the QR code only while HTTPS is on, with a QR
// code of its own and the certificate's fingerprint to compare with the
// browser's warning; the main QR code always carries the plain address, so
// each address has its code, whatever config.json says.
TEST_F(Pages, DashboardShowsTheSecureAddressWhileHttpsIsOn) {
  // The page is expected to advertise the first address of this list, so the test asks for it
  // instead of assuming one.
  const std::string host = get_all_ips().front();
  const std::string port = std::to_string(services.config->port());
  const std::string plain = "http://" + host + ":" + port, secure = "https://" + host + ":" + port;
  struct Case {
    bool https_on;
    nlohmann::ordered_json qr_secure;  // null: the key is absent
    bool shows_secure;
  };
  // The expected result equals https_on in every row. Whether qr_secure is absent, false, true or
  // the text "true", it must change nothing.
  const Case cases[] = {
      {false, nullptr, false}, {false, true, false}, {true, nullptr, true},
      {true, false, true},     {true, "true", true}, {true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "https " << c.https_on << ", qr_secure " << c.qr_secure.dump());
    nlohmann::ordered_json config = *services.config->config();
    // Removes the value the previous row saved, so that a row with null really tests an absent
    // key.
    config.erase("qr_secure");
    if (!c.qr_secure.is_null()) config["qr_secure"] = c.qr_secure;
    ASSERT_TRUE(services.config->save_config(config));
    services.config->reload();
    if (c.https_on)
      services.tls->set_on("AA:BB:CC");
    else
      services.tls->set_off();

    const std::string body = get(PHONE, "/").body;
    // The code is generated again from the plain address and compared whole, so another scheme,
    // host or port would not match. The alt text ties it to the main code and not to the secure
    // one.
    EXPECT_NE(body.find("data:image/png;base64," + generate_qr_base64(plain) + "\" alt=\"QR Code\""), std::string::npos)
        << "the main QR code carries the plain address";
    const bool link = body.find("<a class=\"secure-address-link\" id=\"secureAddressLink\" href=\"" + secure + "/\">" +
                                secure + "</a>") != std::string::npos;
    // Comparing with the expected flag checks both directions: the link has to be there with HTTPS
    // on and gone with it off. The fingerprint and the second code are tested in the same way.
    EXPECT_EQ(link, c.shows_secure);
    EXPECT_EQ(body.find("Your browser will warn that the connection is not private. Check that the fingerprint it "
                        "shows matches <code class=\"secure-fingerprint\" id=\"secureFingerprint\">AA:BB:CC</code>, "
                        "then continue.") != std::string::npos,
              c.shows_secure);
    EXPECT_EQ(body.find("data:image/png;base64," + generate_qr_base64(secure) + "\" alt=\"QR Code, secure address\"") !=
                  std::string::npos,
              c.shows_secure)
        << "the secure address has its own QR code";
    // The secure address sits in the QR card, after the code.
    if (c.shows_secure) EXPECT_LT(body.find("alt=\"QR Code\""), body.find("id=\"secureAddress\""));
  }
}

// The chat's voice dialog tells of the browser's warning, and while HTTPS is
// on names the certificate's fingerprint to compare with it.
TEST_F(Pages, ChatVoiceDialogNamesTheFingerprintWhileHttpsIsOn) {
  // Left without its closing tag on purpose: with HTTPS off the paragraph must end right here, and
  // with HTTPS on the fingerprint sentence follows.
  const std::string warning = "<p class=\"chat-secure-hint\" id=\"chatSecureHint\">Your browser will warn that the "
                              "connection is not private.";
  services.tls->set_off();
  std::string body = get(PHONE, "/chat").body;
  EXPECT_NE(body.find(warning + "</p>"), std::string::npos);
  EXPECT_EQ(body.find("chatSecureFingerprint"), std::string::npos);
  // The angle brackets are no part of a real fingerprint; they show that the value is escaped
  // before it goes into the page.
  services.tls->set_on("AA:BB:<CC>");
  body = get(PHONE, "/chat").body;
  EXPECT_NE(body.find(warning + " Check that the fingerprint it shows matches <code class=\"chat-secure-fingerprint\" "
                                "id=\"chatSecureFingerprint\" style=\"overflow-wrap:anywhere\">AA:BB:&lt;CC&gt;</code>, "
                                "then continue.</p>"),
            std::string::npos);
  services.tls->set_off();
}

TEST_F(Pages, HistoryCountsAndOtherHoldsArchivesAndPrograms) {
  Response empty = get(PHONE, "/history");
  for (const char* part : {"All (0)", "Images (0)", "Videos (0)", "Audio (0)", "Docs (0)", "Other (0)",
                           "<div class=\"history-stat-value\">0.0 B</div>", "No transfers yet"})
    EXPECT_NE(empty.body.find(part), std::string::npos) << part;

  // Two archives and a program fall under Other, the photo under Images and the text file under
  // Docs: 3 + 1 + 1 gives the 5 under All.
  for (const char* name : {"one.zip", "two.zip", "setup.exe", "photo.jpg", "notes.txt"}) add_file(name);
  Response r = get(PHONE, "/history");
  for (const char* part : {"data-filter=\"all\">All (5)</button>", "data-filter=\"image\">Images (1)</button>",
                           "data-filter=\"video\">Videos (0)</button>", "data-filter=\"audio\">Audio (0)</button>",
                           "data-filter=\"document\">Docs (1)</button>", "data-filter=\"other\">Other (3)</button>",
                           "class=\"filter-btn active\" data-filter=\"all\"",
                           "<div class=\"history-stat-value\">5</div><div class=\"history-stat-label\">Total Files</div>",
                           "installDropToSend({overlayId: \"transferHistoryDragOverlay\""})
    EXPECT_NE(r.body.find(part), std::string::npos) << part;
  // The history lists all five, where the dashboard would stop at four.
  EXPECT_EQ(count(r.body, "class=\"transfer-row\""), 5u) << "every file, no limit";
}

TEST_F(Pages, HostileFileNamesAreShownAsText) {
  // The name is an image tag that would run a script if a page wrote it out unescaped.
  add_file("<img src=x onerror=alert(1)>.txt");
  add_file("</script><script>alert(2)</script>.txt");
  for (const char* path : {"/", "/history"}) {
    Response r = get(PHONE, path);
    // The raw tag must be absent and, two checks on, its escaped form present; absence alone would
    // also hold if the file were not listed at all.
    EXPECT_EQ(r.body.find("<img src=x"), std::string::npos) << path;
    EXPECT_EQ(r.body.find("alert(2)</script>"), std::string::npos) << path;
    EXPECT_NE(r.body.find("&lt;img src=x onerror=alert(1)&gt;.txt"), std::string::npos) << path;
  }
}

TEST_F(Pages, AboutTakesItsPeopleFromTheConfiguration) {
  Response plain = get(PHONE, "/about");
  // The version is the program's own, the one --version prints.
  for (const char* part : {"About Software", "Software Details", "About Developer", "Contact Information",
                           "<span class=\"info-label\">Version</span><span class=\"info-value\">" TARNWELL_VERSION
                           "</span>",
                           "LAN File Transfer System", "class=\"about-card contact-card\""})
    EXPECT_NE(plain.body.find(part), std::string::npos) << part;

  nlohmann::ordered_json config = *services.config->config();
  // Mixes good values with awkward ones: markup in the maker's name, quotes in the developer's, a
  // number where the role should be text, and a Telegram address that is no web address.
  config["about"] = {{"maker_name", "<b>Acme</b>"},
                     {"maker_paragraphs", {"First & best", 7}},
                     {"maker_fields", {"Networks"}},
                     {"developer_name", "Dev \"Quote\""},
                     {"developer_role", 42},
                     {"email", "dev@example.org"},
                     {"whatsapp", "+1 555"},
                     {"whatsapp_url", "https://wa.me/1555"},
                     {"telegram", "@dev"},
                     {"telegram_url", "javascript:alert(1)"},
                     {"country", "Elsewhere"}};
  // Saving writes the configuration and reload() makes the services use it; the request comes
  // after both.
  ASSERT_TRUE(services.config->save_config(config));
  services.config->reload();
  Response r = get(PHONE, "/about");
  // The role 42 is not text, so the default "Software Engineer" appears instead. The Telegram name
  // is shown as plain text because its address was dropped, while the WhatsApp address is accepted
  // and becomes a link.
  for (const char* part : {"<h2 class=\"about-title\">About &lt;b&gt;Acme&lt;/b&gt;</h2>",
                           "<p class=\"about-text\">First &amp; best</p>", "<li>Networks</li>",
                           "<span class=\"info-label\">Developed By</span><span class=\"info-value\">&lt;b&gt;Acme&lt;/b&gt;</span>",
                           "<div class=\"developer-name\">Dev &quot;Quote&quot;</div>",
                           "<div class=\"developer-role\">Software Engineer</div>",
                           "<a class=\"email-link\" href=\"mailto:dev@example.org\">dev@example.org</a>",
                           "<a class=\"whatsapp-link\" href=\"https://wa.me/1555\" target=\"_blank\" rel=\"noopener noreferrer\">",
                           "<span class=\"info-label\">Telegram</span><span class=\"info-value\">@dev</span>",
                           "Elsewhere"})
    EXPECT_NE(r.body.find(part), std::string::npos) << part;
  EXPECT_EQ(r.body.find("javascript:"), std::string::npos) << "only web addresses become links";
  EXPECT_EQ(r.body.find("<b>Acme"), std::string::npos);
}

// Stands in for a page builder that fails while reading. Its message contains angle brackets so
// that the escaping can be checked too.
std::string failing_page(const http::FileServerHandler&) { throw std::runtime_error("disk <gone>"); }

TEST_F(Pages, APageThatCannotBeBuiltAnswersTheErrorPage) {
  // The handler gets an empty input and an output kept in memory, so the reply can be parsed
  // without a connection.
  http::StringTransport transport("");
  http::FileServerHandler handler(*services.config, transport, {PHONE, 5000});
  // The last argument names the page in the heading, giving "Error in Dashboard Page". The
  // exception must be caught inside this call, or the test would end here.
  send_page_or_error(handler, failing_page, "Dashboard");
  Response r = testing::parse_response(transport.output());
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("<title>Error</title>"), std::string::npos);
  EXPECT_NE(r.body.find("<h1>Error in Dashboard Page</h1>"), std::string::npos);
  // The exception's text is shown to the reader, escaped like any other value.
  EXPECT_NE(r.body.find("<p>disk &lt;gone&gt;</p>"), std::string::npos);
}

}  // namespace
}  // namespace tarnwell::web

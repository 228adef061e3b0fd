// The web app manifest and the home-screen icons: what a phone that is not
// admitted yet reads when it adds the server to its home screen.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "access/auth_manager.h"
#include "support/test_env.h"
#include "web/qr_png.h"

namespace tarnwell::web {
namespace {

using tarnwell::testing::Response;

// Sends GET requests into the dispatcher under a chosen peer address, without starting a server,
// and checks the manifest, the icons and the page heads that point to them. The manifest leads the
// first test: each icon it lists is fetched by the same peer, decoded and measured against its
// declared size. A stranger and a rejected address must get the same answers, and neither may
// leave an access request behind.
constexpr const char* STRANGER = "192.168.1.77";
constexpr const char* BLOCKED = "192.168.1.78";

struct AppIcons : ::testing::Test {
  tarnwell::testing::TestHome home;
  // Members are built in order, so the test home exists before the services are loaded and is
  // destroyed after them.
  app::Services services = app::load_services();
  Response get(const char* peer, const std::string& target) {
    return tarnwell::testing::dispatch(services, peer, tarnwell::testing::request("GET", target));
  }
};

TEST_F(AppIcons, ManifestNamesTheAppAndIconsThatAnswer) {
  // Rejected before the loop, so one peer is unknown and the other explicitly refused.
  services.auth_manager->reject_ip(BLOCKED);
  for (const char* peer : {STRANGER, BLOCKED}) {
    SCOPED_TRACE(peer);
    Response r = get(peer, "/manifest.webmanifest");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-type"), "application/manifest+json");
    EXPECT_EQ(r.header("Cache-Control"), "public, max-age=86400");
    const auto manifest = nlohmann::json::parse(r.body);
    EXPECT_EQ(manifest["name"], "TarnWell");
    EXPECT_EQ(manifest["short_name"], "TarnWell");
    EXPECT_EQ(manifest["start_url"], "/");
    EXPECT_EQ(manifest["display"], "standalone");
    EXPECT_EQ(manifest["background_color"], "#000000");  // the page background of the dark theme
    EXPECT_EQ(manifest["theme_color"], "#111111");       // its panels and header bar
    // A set makes the order of the icons irrelevant, while the comparison after the loop still
    // fails on a missing or additional size.
    std::set<std::string> sizes;
    for (const auto& icon : manifest["icons"]) {
      const std::string size = icon["sizes"];
      sizes.insert(size);
      Response png = get(peer, icon["src"]);
      ASSERT_EQ(png.status, 200) << icon["src"];
      EXPECT_EQ(png.header("Content-type"), "image/png");
      EXPECT_EQ(png.header("Cache-Control"), "public, max-age=86400");
      auto decoded = testing::decode_png(png.body);
      ASSERT_TRUE(decoded.ok) << decoded.error;
      // The size is taken from the decoded picture, so an icon listed as "192x192" must really
      // have those dimensions.
      EXPECT_EQ(std::to_string(decoded.width) + "x" + std::to_string(decoded.height), size);
    }
    EXPECT_EQ(sizes, (std::set<std::string>{"192x192", "512x512"}));
  }
  EXPECT_TRUE(services.auth_manager->get_pending_requests().empty()) << "no access request is recorded";
}

TEST_F(AppIcons, AppleTouchIconAnswersUnderBothNames) {
  for (const char* target : {"/apple-touch-icon.png", "/apple-touch-icon-precomposed.png"}) {
    Response r = get(STRANGER, target);
    ASSERT_EQ(r.status, 200) << target;
    auto decoded = testing::decode_png(r.body);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.width, 180) << target;
    EXPECT_EQ(decoded.height, 180) << target;
  }
  // Only the named files: another name is unrouted.
  EXPECT_EQ(get("127.0.0.1", "/icons/tarnwell-64.png").status, 404);
}

TEST_F(AppIcons, EveryKindOfPageLinksThemInItsHead) {
  // A shell page for the local machine, the approval page for a stranger.
  for (auto [peer, target] : {std::pair{"127.0.0.1", "/"}, std::pair{"127.0.0.1", "/files"},
                              std::pair{"127.0.0.1", "/tools"}, std::pair{STRANGER, "/"}}) {
    SCOPED_TRACE(std::string(peer) + " " + target);
    Response r = get(peer, target);
    ASSERT_EQ(r.status, 200);
    // Cutting at the closing tag means a link placed in the body doesn't count.
    const std::string head = r.body.substr(0, r.body.find("</head>"));
    EXPECT_NE(head.find(R"(<link rel="manifest" href="/manifest.webmanifest">)"), std::string::npos);
    EXPECT_NE(head.find(R"(<link rel="apple-touch-icon" sizes="180x180" href="/apple-touch-icon.png">)"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace tarnwell::web

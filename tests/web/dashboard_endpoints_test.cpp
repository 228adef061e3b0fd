// GET /api/qr and GET /api/stats through the real server, and the server's
// address list.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "access/auth_manager.h"
#include "store/store_fixture.h"
#include "support/test_env.h"
#include "web/qr_png.h"
#include "web/server_addresses.h"

namespace tarnwell::web {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using tarnwell::testing::Response;
using tarnwell::testing::TestServer;

// Checks the QR and statistics endpoints over a test server, then the functions that choose the
// machine's addresses and its short id. Requests go either through the server itself or, when the
// peer address matters, straight to the dispatcher with the same services, so both routes see the
// same state. QR answers are decoded back to text instead of being compared byte by byte. The
// address rules are tested on given values, apart from one test that looks at the real machine.
constexpr const char* STRANGER = "192.168.1.77";

struct DashboardHttp : ::testing::Test {
  TestServer server;
  // Taken from the server, so it must stay declared after it.
  fs::path shared = server.home().upload_dir();

  Response from(const char* peer, const std::string& target) {
    return tarnwell::testing::dispatch(server.services(), peer, tarnwell::testing::request("GET", target));
  }
};

TEST_F(DashboardHttp, QrAnswersTheCodeOfTheFirstUrlValue) {
  // The value is decoded as a query: "%3A" becomes a colon, "+" a space and "%26" an ampersand
  // that doesn't end the value. Parameters before it are ignored, and so is a second url.
  struct Case {
    std::string target;
    std::string text;
  };
  const Case cases[] = {
      {"/api/qr?url=http%3A%2F%2F192.168.1.20%3A8080", "http://192.168.1.20:8080"},
      {"/api/qr?url=http://10.0.0.5:9000/files", "http://10.0.0.5:9000/files"},
      {"/api/qr?size=3&url=a+b%26c&url=second", "a b&c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Response r = server.get(c.target);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-type"), "image/png");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_TRUE(testing::decode_png(r.body).ok);
    EXPECT_EQ(testing::read_qr(r.body), c.text);
  }
}

TEST_F(DashboardHttp, QrWithoutUrlIsRefused) {
  // In the last target the first url is empty and the second is not. It is still refused, because
  // the first one decides.
  for (const char* target : {"/api/qr", "/api/qr?url=", "/api/qr?url", "/api/qr?link=x", "/api/qr?url=&url=x"}) {
    Response r = server.get(target);
    EXPECT_EQ(r.status, 400) << target;
    EXPECT_EQ(r.reason, "URL required") << target;
    EXPECT_NE(r.body.find("URL required"), std::string::npos) << target;
  }
}

TEST_F(DashboardHttp, QrServesClientsTheGateWouldStop) {
  auto& auth = *server.services().auth_manager;
  struct Case {
    const char* peer;
    bool blocked;
  };
  for (const Case& c : {Case{STRANGER, false}, Case{"192.168.1.78", true}}) {
    SCOPED_TRACE(c.peer);
    // The block is set before the requests, so the second peer is a known, rejected one and the
    // first merely unknown.
    if (c.blocked) auth.reject_ip(c.peer);
    Response ok = from(c.peer, "/api/qr?url=http%3A%2F%2F192.168.1.20%3A8080");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.header("Content-type"), "image/png");
    EXPECT_EQ(testing::read_qr(ok.body), "http://192.168.1.20:8080");
    Response refused = from(c.peer, "/api/qr?url=");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.reason, "URL required");
  }
  EXPECT_TRUE(auth.get_pending_requests().empty()) << "no access request is recorded";
}

TEST_F(DashboardHttp, QrOfATextTooLongIsAServerErrorAndServingGoesOn) {
  ::testing::internal::CaptureStdout();
  // 5000 bytes is more than the 2953 that the largest QR code can hold. Standard output is
  // captured around the request alone, so the log line can be checked below.
  Response r = server.get("/api/qr?url=" + std::string(5000, 'a'));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.reason, "data too long for a QR code");
  EXPECT_NE(r.body.find("data too long for a QR code"), std::string::npos);
  EXPECT_NE(out.find("QR generation error: data too long for a QR code\n"), std::string::npos);

  // A short text afterwards shows that the failure left nothing behind that spoils later codes.
  Response next = server.get("/api/qr?url=next");
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(testing::read_qr(next.body), "next");
}

TEST_F(DashboardHttp, StatsSummariseTheSharedFolder) {
  // The sizes add up to 1536 + 2048 + 1 = 3585 bytes, and 3585 / 1024 rounds to the "3.5 KB"
  // expected below.
  store::testing::write_file(shared / "notes.txt", std::string(1536, 'n'));
  store::testing::write_file(shared / "photo.jpg", std::string(2048, 'p'));
  store::testing::write_file(shared / "older.jpg", "j");
  // Times are set after all the writing, since a write would renew them. The fixed values make
  // photo.jpg the newest, and its type comes first in the expected counts.
  store::testing::set_mtime(shared / "older.jpg", 1700000001);
  store::testing::set_mtime(shared / "notes.txt", 1700000005);
  store::testing::set_mtime(shared / "photo.jpg", 1700000009);

  Response r = server.get("/api/stats");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-type"), "application/json");
  const ordered_json expected = {
      {"total_files", 3},
      {"total_size", 3585},
      {"total_size_human", "3.5 KB"},
      {"type_counts", {{"image", 2}, {"document", 1}}},
      {"upload_dir", shared.string()},
      {"total_sent", "0 B"},
      {"total_received", "3.5 KB"},
      {"active_peers", 0},
      {"avg_speed", "N/A"},
  };
  EXPECT_EQ(ordered_json::parse(r.body).dump(), expected.dump()) << "keys in this order";
}

TEST_F(DashboardHttp, StatsOfAnEmptyFolderAndTheirGate) {
  ordered_json stats = ordered_json::parse(server.get("/api/stats").body);
  EXPECT_EQ(stats["total_files"], 0);
  EXPECT_EQ(stats["type_counts"], ordered_json::object());
  EXPECT_EQ(stats["total_received"], "0.0 B");

  // A stranger gets the approval page with status 200, so the status alone can't show that the
  // gate held; the body has to be searched for the statistics as well.
  Response parked = from(STRANGER, "/api/stats");
  EXPECT_EQ(parked.status, 200);
  EXPECT_NE(parked.body.find("Waiting for Approval"), std::string::npos);
  EXPECT_EQ(parked.body.find("total_files"), std::string::npos);
  EXPECT_EQ(server.get("/api/stats?x=1").status, 404) << "the path must match exactly";
}

TEST(ServerAddresses, CombineOutgoingAndHostNameAddresses) {
  using Ips = std::vector<std::string>;
  using Maybe = std::optional<std::string>;
  struct Case {
    Maybe outgoing, host;
    Ips expected;
  };
  const Case cases[] = {
      {"192.168.1.5", "10.0.0.2", {"192.168.1.5", "10.0.0.2"}},
      {"192.168.1.5", "192.168.1.5", {"192.168.1.5"}},
      {"192.168.1.5", "127.0.1.1", {"192.168.1.5"}},
      {"127.0.0.1", "10.0.0.2", {"10.0.0.2"}},
      {std::nullopt, "10.0.0.2", {"10.0.0.2"}},
      {"192.168.1.5", std::nullopt, {"192.168.1.5"}},
      {std::nullopt, "127.0.1.1", {"localhost"}},
      {std::nullopt, std::nullopt, {"localhost"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(collect_addresses(c.outgoing, c.host), c.expected)
        << c.outgoing.value_or("-") << " / " << c.host.value_or("-");
}

TEST(ServerAddresses, ThisMachineHasAnAddressAndNoLoopback) {
  const auto ips = get_all_ips();
  ASSERT_FALSE(ips.empty());
  // "localhost" would pass here too, so the test also holds on a machine without a network.
  for (const auto& ip : ips) EXPECT_FALSE(ip.starts_with("127.")) << ip;
  if (ips.size() > 1) {
    EXPECT_NE(ips[0], ips[1]);
  }
}

TEST(ServerAddresses, HostIdIsEightCharactersUpperCase) {
  struct Case {
    std::string name, id;
  };
  // The limit counts characters, not bytes: the two-byte letter in the last case takes one place,
  // so the id has eight characters in nine bytes. That letter also keeps its case, since only
  // ASCII letters are raised. Shorter names are not padded.
  const Case cases[] = {
      {"desktop-42.lan", "DESKTOP-"},
      {"box", "BOX"},
      {"Laptop01", "LAPTOP01"},
      {"", ""},
      {"caf\xc3\xa9-machine", "CAF\xc3\xa9-MAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(dashboard_host_id(c.name), c.id) << c.name;
  EXPECT_FALSE(host_name().empty());
}

}  // namespace
}  // namespace tarnwell::web

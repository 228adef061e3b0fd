// Devices that hold handler threads, on the real server over real sockets:
// one device cannot take every handler, nor park more than a few requests
// behind its share, nor for long; a body that trickles in is closed, and a
// stop waits for the handlers, cutting those stuck on their peers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/services.h"
#include "app/tls_setup.h"
#include "core/config_store.h"
#include "core/machine_addresses.h"
#include "http/file_server_handler.h"
#include "http/request_router.h"
#include "http/threaded_http_server.h"
#include "support/test_env.h"
#include "support/tls_client.h"

namespace tarnwell::http {
namespace {
using namespace std::chrono_literals;

// A router for the handler threads' sake: /hold reads its body to the end
// (or until the connection fails) and counts how many do so at once; every
// other path answers at once.
struct HoldingRouter final : RequestRouter {
  mutable std::atomic<int> holding{0};
  mutable std::atomic<int> most_holding{0};
  mutable std::atomic<int> finished{0};
  mutable std::atomic<int> busy_for_ms{0};  // /busy: works this long away from its peer; /long 1.5 s

  void route(FileServerHandler& request) const override {
    if (request.path() == "/busy" || request.path() == "/long") {
      std::this_thread::sleep_for(std::chrono::milliseconds(request.path() == "/long" ? 1500 : busy_for_ms.load()));
      finished++;
      request.send_json(200, {{"busy", true}});
      return;
    }
    if (request.path() != "/hold") {
      request.send_json(200, {{"ok", true}});
      return;
    }
    int now = ++holding;
    for (int seen = most_holding.load(); now > seen && !most_holding.compare_exchange_weak(seen, now);) {
    }
    struct Leave {
      const HoldingRouter& r;
      ~Leave() {
        --r.holding;
        ++r.finished;
      }
    } leave{*this};
    char block[4096];
    std::uint64_t got = 0;
    while (std::size_t n = request.read_body_some(block, sizeof block)) got += n;
    request.send_json(200, {{"got", got}});
  }
};

// The real server with that router, on 127.0.0.1; with `tls`, it answers
// TLS on the same port.
class Server {
 public:
  explicit Server(const ServerTimeouts& timeouts = {}, const ServerLimits& limits = {}, bool tls = false)
      : services_(app::load_services()), router_(std::make_shared<HoldingRouter>()) {
    server_ = std::make_unique<ThreadedHTTPServer>(*services_.config, router_);
    server_->set_timeouts(timeouts);
    server_->set_limits(limits);
    if (tls) {
      app::TlsSetup setup =
          app::set_up_tls(*services_.config->config(), home_.data_dir(), home_.data_dir(), app::this_machine());
      if (!setup.context) throw std::runtime_error(setup.line);
      server_->enable_tls(std::move(setup.context));
    }
    server_->bind_and_listen("127.0.0.1", 0);
    serving_ = std::thread([this] { server_->serve_forever(); });
  }
  ~Server() {
    if (server_) stop();
  }
  void stop() {
    server_->shutdown();
    serving_.join();
    server_.reset();
  }
  int port() const { return server_->port(); }
  const HoldingRouter& router() const { return *router_; }

 private:
  testing::TestHome home_;
  app::Services services_;
  std::shared_ptr<HoldingRouter> router_;
  std::unique_ptr<ThreadedHTTPServer> server_;
  std::thread serving_;
};

using Connection = testing::ConnectionFrom;

// This machine's own non-loopback address: a device as the server sees it.
std::string device_address() {
  for (const auto& a : core::non_loopback_addresses())
    if (a.find(':') == std::string::npos) return a;
  return {};
}

std::string hold_request(std::size_t declared, const std::string& extra_headers = "") {
  return "POST /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "Content-Length: " + std::to_string(declared) +
         "\r\n\r\n";
}

int status_of(const std::string& raw) { return testing::parse_response(raw).status; }

// Everything a tunnel on this machine forwards shares one client's share.
const std::string TUNNELLED = "X-Forwarded-For: 203.0.113.5\r\n";

std::string tunnelled_get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + TUNNELLED + "\r\n";
}

// The tunnel's client takes its whole share with requests whose bodies do not come.
std::vector<std::unique_ptr<Connection>> hold_share(const Server& server) {
  std::vector<std::unique_ptr<Connection>> held;
  int share = ThreadedHTTPServer::handler_threads() / 4;
  for (int i = 0; i < share; ++i) {
    held.push_back(std::make_unique<Connection>(server.port(), "127.0.0.1"));
    EXPECT_TRUE(held.back()->send(hold_request(1000, TUNNELLED)));
  }
  for (int i = 0; i < 500 && server.router().holding < share; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.router().holding.load(), share);
  return held;
}

void let_go(std::vector<std::unique_ptr<Connection>>& held) {
  for (auto& c : held) {
    ASSERT_TRUE(c->send(std::string(1000, 'b')));
    EXPECT_EQ(status_of(c->read_to_end()), 200);
  }
}

// The refusal of a device that has too much waiting: 503 with the text, JSON
// under /api/, the error page elsewhere, and when to try again.
void expect_busy(const std::string& raw, bool json, const std::string& what) {
  auto r = testing::parse_response(raw);
  EXPECT_EQ(r.status, 503) << what << ":\n" << raw;
  EXPECT_NE(raw.find("\r\nRetry-After: 5\r\n"), std::string::npos) << what << ":\n" << raw;
  if (json) {
    EXPECT_EQ(r.body, R"({"success":false,"error":"Too many requests from this device, try again shortly"})") << what;
  } else {
    EXPECT_TRUE(raw.starts_with("HTTP/1.0 503 Too many requests from this device, try again shortly\r\n")) << what;
    EXPECT_NE(r.body.find("Too many requests from this device, try again shortly"), std::string::npos) << what;
  }
}

TEST(BusyDevices, OneDeviceHoldingHandlersLeavesThemForTheAdministratorAndOthers) {
  std::string device = device_address();
  if (device.empty()) GTEST_SKIP() << "this machine has no address besides loopback";
  Server server;

  // The device opens more requests than the whole pool, each waiting for a
  // body that does not come.
  std::vector<std::unique_ptr<Connection>> held;
  for (int i = 0; i < ThreadedHTTPServer::handler_threads() + 8; ++i) {
    held.push_back(std::make_unique<Connection>(server.port(), device));
    ASSERT_TRUE(held.back()->connected());
    ASSERT_TRUE(held.back()->send(hold_request(1000)));
  }
  int share = ThreadedHTTPServer::handler_threads() / 4;
  for (int i = 0; i < 200 && server.router().holding < share; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);  // time for any more to get in
  EXPECT_EQ(server.router().holding.load(), share) << "the device runs its share, the rest wait";

  // The administrator, and the tunnel's visitors, are answered at once.
  Connection admin(server.port(), "127.0.0.1");
  ASSERT_TRUE(admin.send("GET /quick HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(status_of(admin.read_to_end()), 200);
  Connection visitor(server.port(), "127.0.0.1");
  ASSERT_TRUE(visitor.send("GET /quick HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: 203.0.113.5\r\n\r\n"));
  EXPECT_EQ(status_of(visitor.read_to_end()), 200);

  // As the device's requests end, its waiting ones get in, in turn; none is lost.
  for (auto& c : held) ASSERT_TRUE(c->send(std::string(1000, 'b')));
  for (auto& c : held) {
    auto r = testing::parse_response(c->read_to_end());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"got":1000})");
  }
  EXPECT_LE(server.router().most_holding.load(), share);
}

TEST(BusyDevices, ABodyThatTricklesInIsClosedAndASteadyOneIsNot) {
  ServerTimeouts timeouts;
  timeouts.progress = 5000ms;  // each byte comes well within it
  timeouts.body_floor = {2048, 400ms};
  Server server(timeouts);

  // 100 bytes every 100 ms: under 2 KiB in any 400 ms of waiting.
  ::testing::internal::CaptureStdout();
  Connection slow(server.port(), "127.0.0.1");
  ASSERT_TRUE(slow.send(hold_request(100000)));
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 40 && slow.send(std::string(100, 's')); ++i) std::this_thread::sleep_for(100ms);
  std::string got = slow.read_to_end();
  auto took = std::chrono::steady_clock::now() - start;
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(got, "") << "no answer for a body that stopped short";
  EXPECT_LT(took, 3s) << "closed long before the 4 s the trickle would take";
  EXPECT_NE(log.find("127.0.0.1 - Request timed out: less than 2 KiB of the body in 400 ms"), std::string::npos) << log;

  // 4 KiB every 100 ms for longer than several windows.
  Connection steady(server.port(), "127.0.0.1");
  ASSERT_TRUE(steady.send(hold_request(24 * 4096)));
  for (int i = 0; i < 24; ++i) {
    ASSERT_TRUE(steady.send(std::string(4096, 'k')));
    std::this_thread::sleep_for(100ms);
  }
  auto r = testing::parse_response(steady.read_to_end());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"got":98304})");

  // A handler busy elsewhere before it reads does not count against the peer.
  const_cast<HoldingRouter&>(server.router()).busy_for_ms = 800;
  Connection patient(server.port(), "127.0.0.1");
  ASSERT_TRUE(patient.send("POST /busy HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(status_of(patient.read_to_end()), 200);
}

TEST(BusyDevices, StoppingWaitsForHandlersAndCutsThoseStuckOnTheirPeers) {
  ServerTimeouts timeouts;
  timeouts.stop_grace = 1000ms;
  Server server(timeouts);
  const_cast<HoldingRouter&>(server.router()).busy_for_ms = 200;

  Connection stuck(server.port(), "127.0.0.1");
  ASSERT_TRUE(stuck.send(hold_request(1000)));  // its body never comes
  Connection quick(server.port(), "127.0.0.1");
  ASSERT_TRUE(quick.send("GET /busy HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  Connection slow(server.port(), "127.0.0.1");
  ASSERT_TRUE(slow.send("GET /long HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  for (int i = 0; i < 200 && server.router().holding == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.router().holding.load(), 1);

  ::testing::internal::CaptureStdout();
  auto start = std::chrono::steady_clock::now();
  server.stop();
  auto took = std::chrono::steady_clock::now() - start;
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(server.router().finished.load(), 3) << "every handler is done when the server is gone";
  EXPECT_EQ(server.router().holding.load(), 0);
  EXPECT_GE(took, 1000ms) << "running requests had their grace";
  EXPECT_NE(log.find("Stopping: 2 requests still running after 1 s, closing their connections"), std::string::npos)
      << log;
  EXPECT_EQ(status_of(quick.read_to_end()), 200) << "a request that ends within the grace is answered";
  EXPECT_EQ(stuck.read_to_end(), "") << "one waiting on its peer is cut at once";
}

TEST(BusyDevices, LargeHeadsTogetherHaveABudgetAndOrdinaryOnesAreNeverCounted) {
  Server server;
  const std::string line = "X-Pad: " + std::string(64000, 'p') + "\r\n";
  const int LINES = 90;  // within the head reader's limits: about 5.6 MiB a head

  // Eight heads that never end: together far beyond what large heads may hold.
  ::testing::internal::CaptureStdout();
  std::vector<std::unique_ptr<Connection>> big;
  for (int i = 0; i < 8; ++i) {
    big.push_back(std::make_unique<Connection>(server.port(), "127.0.0.1"));
    ASSERT_TRUE(big.back()->send("GET /quick HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  for (int l = 0; l < LINES; ++l)
    for (auto& c : big) c->send(line);  // a refused one stops taking them
  // An ordinary request is not held up meanwhile.
  Connection small(server.port(), "127.0.0.1");
  ASSERT_TRUE(small.send("GET /quick HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(status_of(small.read_to_end()), 200);
  // The refused ones are answered and closed while the others still wait
  // for the end of their heads.
  int refused = 0;
  for (auto until = std::chrono::steady_clock::now() + 10s; refused < 2 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
    std::vector<pollfd> fds;
    for (auto& c : big) fds.push_back({c->fd(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), 0);
    refused = 0;
    for (auto& p : fds) refused += (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
  for (auto& c : big) {
    std::string got = c->read_to_end_if_closed();
    if (!got.empty()) EXPECT_TRUE(got.starts_with("HTTP/1.0 431 Request header fields too large\r\n")) << got;
  }
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_GE(refused, 2) << "32 MiB hold at most six of them whole";
  EXPECT_NE(log.find("127.0.0.1 - Request head refused: large heads use up their memory"), std::string::npos) << log;
  big.clear();

  // What the refused ones held is free again: a whole large head is answered.
  std::this_thread::sleep_for(200ms);
  Connection whole(server.port(), "127.0.0.1");
  std::string head = "GET /quick HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int l = 0; l < LINES; ++l) head += line;
  ASSERT_TRUE(whole.send(head + "\r\n"));
  EXPECT_EQ(status_of(whole.read_to_end()), 200);
}

TEST(BusyDevices, ADeviceWithItsShareBusyParksOnlyAFewRequestsAndIsToldSoBeyond) {
  constexpr std::size_t QUEUE = 8;
  Server server({}, {.waiting_per_client = QUEUE});
  auto held = hold_share(server);

  // Its queue fills: these wait, unanswered.
  std::vector<std::unique_ptr<Connection>> parked;
  for (std::size_t i = 0; i < QUEUE; ++i) {
    parked.push_back(std::make_unique<Connection>(server.port(), "127.0.0.1"));
    ASSERT_TRUE(parked.back()->send(tunnelled_get("/quick")));
    std::this_thread::sleep_for(20ms);  // parked in this order
  }
  std::this_thread::sleep_for(200ms);
  for (auto& c : parked) EXPECT_EQ(c->read_to_end_if_closed(), "") << "a parked request waits";

  // One more is refused at once, in the reply form of its path.
  struct Case {
    const char* path;
    bool json;
  };
  for (const Case& c : {Case{"/api/files", true}, Case{"/files", false}}) {
    Connection over(server.port(), "127.0.0.1");
    ASSERT_TRUE(over.send(tunnelled_get(c.path)));
    expect_busy(over.read_to_end(), c.json, c.path);
  }

  // The administrator is answered meanwhile.
  Connection admin(server.port(), "127.0.0.1");
  ASSERT_TRUE(admin.send("GET /quick HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(status_of(admin.read_to_end()), 200);

  // As the share frees, every parked request is served.
  let_go(held);
  for (auto& c : parked) EXPECT_EQ(status_of(c->read_to_end()), 200);
}

TEST(BusyDevices, ARequestParkedPastItsTimeOutIsAnswered503OverEitherProtocol) {
  ServerTimeouts timeouts;
  timeouts.queue_wait = 500ms;
  Server server(timeouts, {}, true);
  auto held = hold_share(server);

  Connection plain(server.port(), "127.0.0.1");
  ASSERT_TRUE(plain.send(tunnelled_get("/api/quick")));
  testing::TlsClient secure(server.port());
  ASSERT_TRUE(secure.connected()) << secure.error();
  ASSERT_TRUE(secure.send(tunnelled_get("/page")));

  expect_busy(plain.read_to_end(), true, "plain");
  expect_busy(secure.read_to_end(), false, "TLS");
  EXPECT_EQ(server.router().holding.load(), ThreadedHTTPServer::handler_threads() / 4) << "the share still runs";

  Connection admin(server.port(), "127.0.0.1");
  ASSERT_TRUE(admin.send("GET /quick HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(status_of(admin.read_to_end()), 200);
  let_go(held);

  // With its share free again, the device is served at once.
  Connection after(server.port(), "127.0.0.1");
  ASSERT_TRUE(after.send(tunnelled_get("/quick")));
  EXPECT_EQ(status_of(after.read_to_end()), 200);
}

}  // namespace
}  // namespace tarnwell::http

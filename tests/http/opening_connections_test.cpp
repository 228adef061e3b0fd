// Connections that never finish their request, on the real server over real
// sockets: one address holds only so many of them, and their unfinished heads
// only so many bytes; beyond that it is refused at once, while other
// addresses and the administrator are served; once they close, the address
// is served again.
#include "http/opening_connections.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/threaded_http_server.h"
#include "support/test_env.h"
#include "support/tls_client.h"

namespace tarnwell::http {
namespace {
using namespace std::chrono_literals;
using testing::client_hello;

// The head time-out is far beyond each test: whatever closes early was refused.
const ServerTimeouts PATIENT = {.head = 30000ms};
constexpr int CAP = 40;
constexpr int EXTRA = 8;
const std::string FLOODER = "127.0.0.3";
const std::string NEIGHBOUR = "127.0.0.2";

// Reads and writes give up after 10 s.
struct From : testing::ConnectionFrom {
  From(int port, const std::string& source) : ConnectionFrom(port, source, 10) {}
};

// How many of `conns` the server has closed (or reset), without waiting.
int closed_by_server(const std::vector<std::unique_ptr<From>>& conns) {
  std::vector<pollfd> fds;
  for (auto& c : conns) fds.push_back({c->fd(), POLLIN, 0});
  ::poll(fds.data(), fds.size(), 0);
  int closed = 0;
  for (auto& p : fds) {
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char byte;
    ssize_t n = ::recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    closed += n == 0 || (n < 0 && errno == ECONNRESET);
  }
  return closed;
}

// Waits until `want` of them are closed, then a little longer for any more.
int wait_closed(const std::vector<std::unique_ptr<From>>& conns, int want) {
  for (auto until = std::chrono::steady_clock::now() + 10s;
       closed_by_server(conns) < want && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(200ms);
  return closed_by_server(conns);
}


const std::string CHECK_AUTH = "GET /api/check-auth HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

int status_from(int port, const std::string& source) {
  From c(port, source);
  if (!c.connected()) return 0;
  c.send(CHECK_AUTH);
  return testing::parse_response(c.read_to_end()).status;
}

struct Kind {
  const char* name;
  std::string opening;  // what each of the flood's connections sends, and no more
};

TEST(OpeningConnections, OneAddressHoldsOnlyItsCapAndEveryoneElseIsServed) {
  testing::TestServer server(PATIENT, true);
  server.server().set_limits({.opening_per_address = CAP});
  const std::vector<Kind> kinds = {
      {"an unfinished head", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(6000, 'p')},
      {"the one byte that opens TLS", "\x16"},
      {"a ClientHello", client_hello()},
      {"nothing at all", ""},
  };
  // Each kind floods from an address of its own, so the connections of the
  // one before, which the server may still be letting go, count for nothing.
  int flooder_number = 3;
  for (const auto& kind : kinds) {
    const std::string flooder = "127.0.0." + std::to_string(flooder_number++);
    ::testing::internal::CaptureStdout();
    std::vector<std::unique_ptr<From>> flood;
    for (int i = 0; i < CAP + EXTRA; ++i) {
      flood.push_back(std::make_unique<From>(server.port(), flooder));
      ASSERT_TRUE(flood.back()->connected()) << kind.name;
      if (!kind.opening.empty()) flood.back()->send(kind.opening);
    }
    EXPECT_EQ(wait_closed(flood, EXTRA), EXTRA) << kind.name << ": the cap's worth stay open, the rest are closed";

    EXPECT_EQ(status_from(server.port(), NEIGHBOUR), 200) << kind.name << ": another address is served";
    EXPECT_EQ(status_from(server.port(), "127.0.0.1"), 200) << kind.name << ": the administrator is served";
    EXPECT_EQ(testing::parse_response(testing::tls_exchange(server.port(), CHECK_AUTH)).status, 200) << kind.name;
    EXPECT_EQ(status_from(server.port(), flooder), 0) << kind.name << ": the address is still over its cap";

    std::string log = ::testing::internal::GetCapturedStdout();
    std::string line = flooder + " - Connections refused: too many from this address have not sent their request yet";
    auto first = log.find(line);
    EXPECT_NE(first, std::string::npos) << kind.name << ":\n" << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << kind.name << ": one line a wave\n" << log;

    // Once they are gone, the address is served again.
    flood.clear();
    int status = 0;
    for (auto until = std::chrono::steady_clock::now() + 5s;
         status != 200 && std::chrono::steady_clock::now() < until;) {
      status = status_from(server.port(), flooder);
      if (status != 200) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status, 200) << kind.name;
  }
}

TEST(OpeningConnections, TheUnfinishedHeadsOfOneAddressShareABudget) {
  testing::TestServer server(PATIENT);
  server.server().set_limits({.opening_bytes_per_address = 100000});
  const std::string start = "GET /api/check-auth HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";

  // Three heads of 40 000 bytes that do not end: the third passes the budget.
  ::testing::internal::CaptureStdout();
  std::vector<std::unique_ptr<From>> heads;
  for (int i = 0; i < 3; ++i) {
    heads.push_back(std::make_unique<From>(server.port(), FLOODER));
    ASSERT_TRUE(heads.back()->connected());
    heads.back()->send(start + std::string(40000 - start.size(), 'p'));
    if (i < 2) std::this_thread::sleep_for(100ms);  // counted in this order
  }
  // Refused while its bytes still arrive: the answer may be lost in the reset.
  std::string refused = heads.back()->read_to_end();
  EXPECT_TRUE(refused.empty() || refused.starts_with("HTTP/1.0 431 Request header fields too large\r\n")) << refused;
  EXPECT_EQ(closed_by_server(heads), 1) << "the first two still wait for the rest of their heads";

  // Another address, with a head as large, is not held to this one's budget.
  From neighbour(server.port(), NEIGHBOUR);
  neighbour.send(start + std::string(60000, 'n') + "\r\n\r\n");
  EXPECT_EQ(testing::parse_response(neighbour.read_to_end()).status, 200);
  // Nor is the administrator.
  From admin(server.port(), "127.0.0.1");
  admin.send(start + std::string(60000, 'a') + "\r\n\r\n");
  EXPECT_EQ(testing::parse_response(admin.read_to_end()).status, 200);

  // A head that ends is counted no more, once it has ended.
  heads[0]->send("\r\n\r\n");
  EXPECT_EQ(testing::parse_response(heads[0]->read_to_end()).status, 200);
  From again(server.port(), FLOODER);
  again.send(start + std::string(40000, 'q') + "\r\n\r\n");
  EXPECT_EQ(testing::parse_response(again.read_to_end()).status, 200) << "the budget has room again";
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find(FLOODER + " - Request heads refused: the unfinished heads of this address use up their memory"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace tarnwell::http

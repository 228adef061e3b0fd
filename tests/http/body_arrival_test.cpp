// A request body is read to its last byte however it arrives: in single
// bytes, in network-sized or large pieces, with pauses, over plain sockets
// and TLS alike. One that stops a byte short still ends at the progress
// time-out, and one that trickles in below the read floor at the floor.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "core/atomic_file.h"
#include "support/test_env.h"
#include "support/tls_client.h"

namespace tarnwell::http {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// The client's end of one connection, plain or TLS. Small pieces leave at
// once rather than waiting to be joined.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual bool send(std::string_view data) = 0;
  // Everything until the server closes (bounded by the socket's 10 s limit).
  virtual std::string read_to_end() = 0;

 protected:
  static void send_at_once(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
};

class PlainPeer final : public Peer {
 public:
  explicit PlainPeer(int port) : fd_(testing::connect_loopback(port, 10)) { send_at_once(fd_); }
  ~PlainPeer() override { ::close(fd_); }
  bool send(std::string_view data) override { return testing::send_all(fd_, data); }
  std::string read_to_end() override {
    std::string got;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return got;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

class TlsPeer final : public Peer {
 public:
  explicit TlsPeer(int port) : client_(port) {
    send_at_once(client_.fd());
    timeval limit{10, 0};
    ::setsockopt(client_.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  bool send(std::string_view data) override { return client_.connected() && client_.send(data); }
  std::string read_to_end() override { return client_.read_to_end(); }

 private:
  testing::TlsClient client_;
};

std::unique_ptr<Peer> connect(bool tls, int port) {
  if (tls) return std::make_unique<TlsPeer>(port);
  return std::make_unique<PlainPeer>(port);
}

// The head of a one-chunk upload of `declared` bytes.
std::string chunk_head(const std::string& name, std::uint64_t declared) {
  return "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Chunk-Index: 0\r\nX-Total-Chunks: 1\r\n"
         "X-Filename: " + name + "\r\nX-File-Id: id-" + name +
         "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n";
}

struct Arrival {
  const char* what;
  std::size_t size;
  std::size_t piece;
  int pause_every;  // pieces
  std::chrono::milliseconds pause;
};

const Arrival ARRIVALS[] = {
    {"single bytes", 3000, 1, 1000, 100ms},
    {"16 KiB pieces", (2u << 20) + 123, 16u << 10, 16, 30ms},
    {"1 MiB pieces", (5u << 20) + 7, 1u << 20, 1, 100ms},
    {"a block, then its last byte", (256u << 10) + 1, 256u << 10, 1, 300ms},
    {"a block's first byte, then the rest", (256u << 10) + 1, 1, 1, 300ms},
};

// Sends `body` as `a` says it arrives.
bool send_in_pieces(Peer& peer, std::string_view body, const Arrival& a) {
  int count = 0;
  for (std::size_t at = 0; at < body.size(); at += a.piece) {
    if (count > 0 && count % a.pause_every == 0) std::this_thread::sleep_for(a.pause);
    if (a.piece == 1 && a.pause_every == 1 && count == 1) return peer.send(body.substr(1));  // the rest at once
    if (!peer.send(body.substr(at, a.piece))) return false;
    ++count;
  }
  return true;
}

class BodyArrival : public ::testing::TestWithParam<bool> {};

TEST_P(BodyArrival, EveryByteIsReadAndTheAnswerComesAtTheLastOne) {
  const bool tls = GetParam();
  testing::TestServer server({.head = 2000ms, .progress = 3000ms, .drain = 2000ms}, tls);
  unsigned seed = 1;
  for (const auto& a : ARRIVALS) {
    SCOPED_TRACE(a.what);
    std::string name = "arrival-" + std::to_string(seed) + ".bin";
    std::string body = random_bytes(a.size, seed++);
    auto peer = connect(tls, server.port());
    ASSERT_TRUE(peer->send(chunk_head(name, body.size())));
    ASSERT_TRUE(send_in_pieces(*peer, body, a));
    auto last_sent = Clock::now();
    // A read still waiting for bytes that never come would wait out the 3 s
    // of the progress time-out before it took the last ones, or fail.
    auto r = testing::parse_response(peer->read_to_end());
    EXPECT_LT(Clock::now() - last_sent, 2s) << "answered at the last byte";
    EXPECT_EQ(r.status, 200) << r.body;
    std::string stored;
    ASSERT_TRUE(core::read_whole_file(server.home().upload_dir() / name, stored));
    EXPECT_TRUE(stored == body) << stored.size() << " bytes stored of " << body.size();
  }
}

TEST_P(BodyArrival, OneByteShortEndsAtTheProgressTimeOut) {
  const bool tls = GetParam();
  testing::TestServer server({.head = 2000ms, .progress = 600ms, .drain = 2000ms}, tls);
  unsigned seed = 100;
  for (const auto& a : ARRIVALS) {
    SCOPED_TRACE(a.what);
    std::string name = "short-" + std::to_string(seed) + ".bin";
    std::string body = random_bytes(a.size, seed++);
    ::testing::internal::CaptureStdout();
    auto peer = connect(tls, server.port());
    ASSERT_TRUE(peer->send(chunk_head(name, body.size())));
    ASSERT_TRUE(send_in_pieces(*peer, std::string_view(body).substr(0, body.size() - 1), a));
    auto last_sent = Clock::now();
    std::string got = peer->read_to_end();
    auto took = Clock::now() - last_sent;
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(got.find("HTTP/1.1 200"), std::string::npos) << got;
    EXPECT_GE(took, 500ms) << "the server waited for the missing byte";
    EXPECT_LT(took, 5s) << "and gave up at its progress time-out";
    EXPECT_NE(log.find("no progress for 600 ms"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(server.home().upload_dir() / name));
  }
}

TEST_P(BodyArrival, ATrickleBelowTheFloorEndsThereAndASteadySlowBodyDoesNot) {
  const bool tls = GetParam();
  ServerTimeouts timeouts{.head = 2000ms, .progress = 5000ms, .drain = 2000ms};
  timeouts.body_floor = {2048, 400ms};
  testing::TestServer server(timeouts, tls);

  // 100 bytes every 100 ms: under 2 KiB in any 400 ms of waiting.
  ::testing::internal::CaptureStdout();
  auto slow = connect(tls, server.port());
  ASSERT_TRUE(slow->send(chunk_head("trickle.bin", 100000)));
  auto start = Clock::now();
  for (int i = 0; i < 40 && slow->send(std::string(100, 's')); ++i) std::this_thread::sleep_for(100ms);
  std::string got = slow->read_to_end();
  auto took = Clock::now() - start;
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(got.find("HTTP/1.1 200"), std::string::npos) << got;
  EXPECT_LT(took, 3s) << "closed long before the 4 s the trickle would take";
  EXPECT_NE(log.find("less than 2 KiB of the body in 400 ms"), std::string::npos) << log;

  // 4 KiB every 100 ms for longer than several windows: every byte counts,
  // though none of them makes a block.
  std::string body = random_bytes(24 * 4096, 5);
  auto steady = connect(tls, server.port());
  ASSERT_TRUE(steady->send(chunk_head("steady.bin", body.size())));
  for (std::size_t at = 0; at < body.size(); at += 4096) {
    ASSERT_TRUE(steady->send(std::string_view(body).substr(at, 4096)));
    std::this_thread::sleep_for(100ms);
  }
  auto r = testing::parse_response(steady->read_to_end());
  EXPECT_EQ(r.status, 200) << r.body;
  std::string stored;
  ASSERT_TRUE(core::read_whole_file(server.home().upload_dir() / "steady.bin", stored));
  EXPECT_TRUE(stored == body);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, BodyArrival, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

}  // namespace
}  // namespace tarnwell::http

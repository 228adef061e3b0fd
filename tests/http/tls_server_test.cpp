// TLS and plain HTTP on one port of the real server: the first byte decides,
// everything a request can do works the same over TLS, and bad handshakes
// are closed without holding up anyone else.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "http/tls_status.h"
#include "support/test_env.h"
#include "support/tls_client.h"

namespace tarnwell::http {
namespace {
using namespace std::chrono_literals;
using nlohmann::json;
using testing::Response;
using testing::TestServer;
using testing::TlsClient;
using testing::client_hello;
namespace fs = std::filesystem;

// Head and progress limits of 600 ms keep the tests that wait for a time-out short. The stalled
// handshake test searches the log for "600 ms", so the two must change together.
const ServerTimeouts SHORT = {.head = 600ms, .progress = 600ms, .drain = 2000ms};

// The fixed seed gives the same bytes on every run, so a failure can be repeated. Each character
// keeps the low eight bits of one draw.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}


// A raw TCP connection; every wait is bounded.
struct RawClient {
  explicit RawClient(int port) : fd(testing::connect_loopback(port, 10)) {}
  // The object owns its descriptor and closes it here, so a RawClient must not be copied.
  ~RawClient() { ::close(fd); }
  // The server may refuse before it has read everything.
  void send(std::string_view data) const { testing::send_all(fd, data); }
  // True when the server ended the connection (rather than the 10 s limit).
  bool closed_by_server(std::string* received = nullptr) const {
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        if (received) received->append(buf, static_cast<std::size_t>(n));
        continue;
      }
      // A result of 0 is an orderly close. A reset counts as well, because a server that closes
      // with unread input makes the kernel send one. A receive that runs into the time limit sets
      // another errno and gives false.
      return n == 0 || errno == ECONNRESET;
    }
  }
  int fd = -1;
};

int lines_of(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

const std::string CHECK_AUTH = testing::request("GET", "/api/check-auth");

TEST(TlsOnOnePort, BothProtocolsAnswerAlikeAndLoopbackStaysTheAdministrator) {
  TestServer server({}, true);
  Response plain = server.send(CHECK_AUTH);
  Response secure = server.send_tls(CHECK_AUTH);
  EXPECT_EQ(plain.status, 200);
  // The TLS answer is compared with the plain one rather than with fixed text, so the test holds
  // whatever this endpoint reports.
  EXPECT_EQ(secure.status_line, plain.status_line);
  EXPECT_EQ(secure.body, plain.body);
  EXPECT_EQ(json::parse(server.send_tls(testing::request("GET", "/api/check-admin")).body)["is_admin"], true);

  TlsClient first(server.port());
  ASSERT_TRUE(first.connected()) << first.error();
  // An empty fingerprint becomes "none", so a server without one fails the comparison instead of
  // the test reading an empty optional.
  EXPECT_EQ(first.peer_fingerprint(), server.services().tls->fingerprint().value_or("none"));
  first.send(CHECK_AUTH);
  // Reading to the end also prepares the resumption below: in TLS 1.3 the session tickets follow
  // the handshake, and the client takes them in while it reads.
  EXPECT_NE(first.read_to_end().find("200 OK"), std::string::npos);
  TlsClient again(server.port(), {.resume = first.session()});
  ASSERT_TRUE(again.connected()) << again.error();
  EXPECT_TRUE(again.session_reused()) << "the session of the first connection resumes";
}

TEST(TlsOnOnePort, SpeaksOnlyTls12And13) {
  TestServer server({}, true);
  struct Case {
    int version;
    bool accepted;
    const char* name;
  };
  for (const Case& c : {Case{TLS1_VERSION, false, "TLSv1"}, Case{TLS1_1_VERSION, false, "TLSv1.1"},
                        Case{TLS1_2_VERSION, true, "TLSv1.2"}, Case{TLS1_3_VERSION, true, "TLSv1.3"}}) {
    // With minimum and maximum equal the client can offer just this one version, so a refusal
    // cannot be hidden by a fallback to another.
    TlsClient client(server.port(), {.min_version = c.version, .max_version = c.version});
    EXPECT_EQ(client.connected(), c.accepted) << c.name << ": " << client.error();
    if (c.accepted) EXPECT_EQ(client.protocol(), c.name);
  }
}

TEST(TlsBadInput, EachIsClosedWithAtMostOneLine) {
  TestServer server(SHORT, true);
  std::string hello = client_hello();
  std::string sslv3 = hello;  // the record and the hello both say SSL 3.0
  // Bytes 1 and 2 are the version in the record header. After the 5-byte header come the message
  // type and a 3-byte length, which puts the hello's own version at bytes 9 and 10.
  sslv3[1] = 3, sslv3[2] = 0, sslv3[9] = 3, sslv3[10] = 0;
  // The header announces 65535 bytes, far above what a TLS record may hold, and the 70000 that
  // follow would be enough to fill it. The refusal therefore cannot come from missing input.
  std::string oversized = std::string("\x16\x03\x01\xff\xff", 5) + random_bytes(70000, 2);
  struct Case {
    const char* name;
    std::string bytes;
    bool end_sending;  // the client closes its side after the bytes
  };
  const Case cases[] = {
      {"random bytes after 0x16", "\x16" + random_bytes(3000, 1), false},
      {"a truncated ClientHello, then the end", hello.substr(0, hello.size() / 2), true},
      {"a truncated ClientHello that waits", hello.substr(0, hello.size() / 2), false},
      {"an oversized record", oversized, false},
      {"a TLS 1.0 hello", client_hello(TLS1_VERSION, TLS1_VERSION), false},
      {"a TLS 1.1 hello", client_hello(TLS1_1_VERSION, TLS1_1_VERSION), false},
      {"an SSL 3.0 hello", sslv3, false},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    {
      RawClient bad(server.port());
      bad.send(c.bytes);
      // Closing just the sending half shows the server an end of input while this side can still
      // receive, which closed_by_server needs.
      if (c.end_sending) ::shutdown(bad.fd, SHUT_WR);
      EXPECT_TRUE(bad.closed_by_server()) << c.name;
    }
    std::string log = ::testing::internal::GetCapturedStdout();
    // No line at all is accepted too; the limit is there so that one bad connection cannot fill
    // the log.
    EXPECT_LE(lines_of(log), 1) << c.name << ":\n" << log;
  }
  EXPECT_EQ(server.send_tls(CHECK_AUTH).status, 200) << "the server still answers";
}

TEST(TlsOnOnePort, AClientHelloThatArrivesInPiecesIsAnswered) {
  // The pauses between the four pieces below add up to about 400 ms, which must stay well under
  // the head time-out.
  TestServer server({.head = 10000ms}, true);
  // A client over memory buffers, so the test decides how its bytes travel.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  // The SSL object takes ownership of both buffers, so SSL_free releases them and they are not
  // freed separately.
  SSL_set_bio(ssl, in, out);
  auto outgoing = [&] {
    char* data = nullptr;
    // The pointer leads into the buffer's own memory, so the bytes are copied into a string before
    // the reset empties it.
    long size = BIO_get_mem_data(out, &data);
    std::string bytes(data, static_cast<std::size_t>(size));
    (void)BIO_reset(out);
    return bytes;
  };
  // This cannot complete, since nothing has arrived in the input buffer, but it leaves the
  // ClientHello in the output buffer.
  SSL_connect(ssl);
  std::string hello = outgoing();
  // 60 is a cut point in the list below; with a shorter hello the last piece would have a negative
  // length, which wraps round in an unsigned type.
  ASSERT_GT(hello.size(), 60u);

  RawClient client(server.port());
  // The first byte alone, the rest of the record's header, part of the
  // hello, then the rest: the server answers once it is whole.
  for (auto [from, to] : {std::pair<std::size_t, std::size_t>{0, 1}, {1, 5}, {5, 60}, {60, hello.size()}}) {
    client.send(hello.substr(from, to - from));
    // The pause gives each piece time to arrive by itself; sent back to back, TCP could deliver
    // them as one.
    std::this_thread::sleep_for(100ms);
  }
  // The rest of the handshake, and a request, go as they come.
  char block[16384];
  // Each round sends what the client has produced, waits for a block from the server and feeds it
  // in. The client's last handshake bytes may still be in the output buffer when the loop ends;
  // they leave together with the request.
  while (SSL_do_handshake(ssl) != 1) {
    // Any other error is a real failure that more input would not cure, so the test stops here.
    ASSERT_EQ(SSL_get_error(ssl, -1), SSL_ERROR_WANT_READ);
    client.send(outgoing());
    ssize_t n = ::recv(client.fd, block, sizeof block, 0);
    ASSERT_GT(n, 0) << "the server went on with the handshake";
    BIO_write(in, block, static_cast<int>(n));
  }
  SSL_write(ssl, CHECK_AUTH.data(), static_cast<int>(CHECK_AUTH.size()));
  client.send(outgoing());
  std::string answer;
  for (;;) {
    int got = SSL_read(ssl, block, sizeof block);
    if (got > 0) {
      answer.append(block, static_cast<std::size_t>(got));
      continue;
    }
    // Wanting more input means the next record is not complete yet. Everything else, including the
    // server's regular TLS close, ends the answer.
    if (SSL_get_error(ssl, got) != SSL_ERROR_WANT_READ) break;
    client.send(outgoing());
    ssize_t n = ::recv(client.fd, block, sizeof block, 0);
    if (n <= 0) break;
    BIO_write(in, block, static_cast<int>(n));
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  // OpenSSL keeps its errors in a queue per thread, and a leftover entry could mislead
  // SSL_get_error in a later test.
  ERR_clear_error();
  EXPECT_EQ(testing::parse_response(answer).status, 200) << answer;
}

TEST(TlsBadInput, AStalledHandshakeHoldsUpNoOneAndEndsAtTheHeadTimeOut) {
  TestServer server(SHORT, true);
  std::string hello = client_hello();
  ::testing::internal::CaptureStdout();
  RawClient stalled(server.port());
  // Forty bytes start a TLS record but do not complete the hello, so the server has to keep
  // waiting.
  stalled.send(hello.substr(0, 40));
  EXPECT_EQ(server.send_tls(CHECK_AUTH).status, 200) << "answered while the other waits";
  EXPECT_EQ(server.send(CHECK_AUTH).status, 200);
  // This blocks until the server gives up, so it must come before the log is read.
  EXPECT_TRUE(stalled.closed_by_server());
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Request timed out: no complete request head within 600 ms"), std::string::npos) << log;
}

TEST(TlsBadInput, PlainTextAfterTheHandshakeIsClosed) {
  TestServer server(SHORT, true);
  TlsClient client(server.port());
  ASSERT_TRUE(client.connected()) << client.error();
  ::testing::internal::CaptureStdout();
  // Writing to the socket directly bypasses the client's encryption. MSG_NOSIGNAL turns a write to
  // a closed connection into an error instead of a signal that would end the test program.
  ASSERT_EQ(::send(client.fd(), CHECK_AUTH.data(), CHECK_AUTH.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(CHECK_AUTH.size()));
  std::string received;
  char buf[4096];
  for (ssize_t n; (n = ::recv(client.fd(), buf, sizeof buf, 0)) > 0;) received.append(buf, static_cast<std::size_t>(n));
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(received.find("HTTP/1"), std::string::npos) << "no plain answer inside a TLS connection";
  EXPECT_LE(lines_of(log), 1) << log;
}

TEST(TlsTransfers, DownloadsWithRangeAndChunkedUploadsAreByteIdentical) {
  TestServer server({}, true);
  fs::path shared = server.home().upload_dir();
  std::string data = random_bytes(3 << 20, 7);
  ASSERT_EQ(core::write_file_atomically(shared / "clip.bin", data), "");

  Response whole = server.send_tls(testing::request("GET", "/download/clip.bin"));
  EXPECT_EQ(whole.status, 200);
  // Comparing inside EXPECT_TRUE keeps megabytes of binary data out of a failure message.
  EXPECT_TRUE(whole.body == data) << "whole file: " << whole.body.size() << " bytes";
  Response part = server.send_tls(testing::request("GET", "/download/clip.bin", {{"Range", "bytes=1000-2200000"}}));
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("Content-Range"), "bytes 1000-2200000/" + std::to_string(data.size()));
  // Both ends of a range are included: 2200000 - 1000 + 1 = 2199001 bytes.
  EXPECT_TRUE(part.body == data.substr(1000, 2199001)) << "range: " << part.body.size() << " bytes";

  // The shift binds before the "or", so the size is 5242880 + 123 = 5243003 bytes. With chunks of
  // 2097152 bytes that rounds up to 3, and substr shortens the last one to 1048699.
  std::string upload = random_bytes(5 << 20 | 123, 8);
  const std::size_t CHUNK = 2 << 20;
  std::size_t total = (upload.size() + CHUNK - 1) / CHUNK;
  for (std::size_t i = 0; i < total; ++i) {
    Response r = server.send_tls(testing::request("POST", "/upload",
                                                  {{"X-Chunk-Index", std::to_string(i)},
                                                   {"X-Total-Chunks", std::to_string(total)},
                                                   {"X-Filename", "sent.bin"},
                                                   {"X-File-Id", "tls-upload-1"},
                                                   {"Content-Type", "application/octet-stream"}},
                                                  upload.substr(i * CHUNK, CHUNK)));
    ASSERT_EQ(r.status, 200) << "chunk " << i << ": " << r.body;
  }
  std::string stored;
  ASSERT_TRUE(core::read_whole_file(shared / "sent.bin", stored));
  EXPECT_TRUE(stored == upload) << stored.size() << " bytes stored of " << upload.size();
}

TEST(TlsStopping, EndsAHandshakeThatWaits) {
  // Held by pointer so that the server can be destroyed in mid-test while the waiting client lives
  // on.
  auto server = std::make_unique<TestServer>(ServerTimeouts{}, true);  // a head time-out of 30 s
  std::string hello = client_hello();
  RawClient waiting(server->port());
  waiting.send(hello.substr(0, 40));
  std::this_thread::sleep_for(100ms);  // the loop has it
  auto started = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_TRUE(waiting.closed_by_server());
  // The limit lies well below the 30 s head time-out, so a stop that merely waited for the
  // time-out would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "not held until the head time-out";
}

}  // namespace
}  // namespace tarnwell::http

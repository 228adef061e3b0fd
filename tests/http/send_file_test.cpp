// Streaming files as downloads, over a socket and over the in-memory transport.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "app/services.h"
#include "http/content_disposition.h"
#include "http/file_server_handler.h"
#include "http/mime_types.h"
#include "support/test_env.h"
#include "support/tls_client.h"

namespace tarnwell::http {
namespace {
namespace fs = std::filesystem;

// Declaration order matters: home is built before load_services() runs and is destroyed after the
// services.
struct SendFile : ::testing::Test {
  testing::TestHome home;
  app::Services services = app::load_services();

  // Calls send_file directly, with no request to read, so the transport's input is empty and its
  // output is the whole response.
  testing::Response send(const fs::path& file) {
    StringTransport out("");
    FileServerHandler handler(*services.config, out, {"127.0.0.1", 1});
    handler.send_file(file);
    return testing::parse_response(out.output());
  }
};

TEST_F(SendFile, SendsTypeLengthAndAnEncodedAttachmentName) {
  auto file = home.home() / "my report (final).pdf";
  std::string content(700000, 'x');  // several 256 KiB blocks
  // A different first byte marks the start, which a body of equal bytes could not show. At 256 KiB
  // a block, 700000 bytes make two full blocks and a last one of 175712.
  content[0] = '%';
  // The unnamed stream is closed at the end of this statement, so the file is complete before
  // send() opens it.
  std::ofstream(file, std::ios::binary) << content;
  auto r = send(file);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-type"), "application/pdf");
  EXPECT_EQ(r.header("Content-length"), "700000");
  EXPECT_EQ(r.header("Content-Disposition"),
            "attachment; filename=\"my%20report%20%28final%29.pdf\"; filename*=UTF-8''my%20report%20%28final%29.pdf");
  EXPECT_EQ(r.header("Cache-Control"), "no-store, no-cache, must-revalidate");
  EXPECT_EQ(r.body, content);
}

// The error has to appear in two places, the status line sent to the client and the program's
// standard output, hence the capture around the call.
TEST_F(SendFile, MissingFileIsA500WithTheError) {
  ::testing::internal::CaptureStdout();
  auto r = send(home.home() / "gone.txt");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.reason.find("No such file or directory"), std::string::npos) << r.reason;
  EXPECT_NE(out.find("Download error: [Errno 2] No such file or directory"), std::string::npos) << out;
}

// A download as a browser makes it, over plain HTTP or TLS, that takes only
// what the test reads: the receiving buffer is small and the file large, so
// the server is still sending when the test stops reading.
class Download {
 public:
  Download(int port, bool tls, const std::string& name) {
    const std::string raw = testing::request("GET", "/download/" + name);
    if (tls) {
      tls_.emplace(port);
      ok_ = tls_->connected() && tls_->send(raw);
      fd_ = tls_->fd();
    } else {
      fd_ = testing::connect_loopback(port, 30, 65536);
      ok_ = fd_ >= 0 && testing::send_all(fd_, raw);
    }
  }
  ~Download() {
    if (!tls_ && fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  // Reads until `bytes` have come (the head included) or the answer ends.
  std::size_t read(std::size_t bytes) {
    while (received_ < bytes) {
      std::size_t got = piece();
      if (got == 0) break;
      received_ += got;
    }
    return received_;
  }
  std::size_t read_to_end() { return read(SIZE_MAX); }
  // Leaves with the answer half sent: a reset (no lingering), or a close
  // that ends both directions, which the server meets as a reset too
  // since the bytes in flight are not read.
  void leave(bool reset) {
    if (reset) {
      linger now{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    } else {
      ::shutdown(fd_, SHUT_RDWR);
    }
    if (tls_) {
      tls_.reset();  // closes the socket
    } else {
      ::close(fd_);
    }
    fd_ = -1;
  }

 private:
  std::size_t piece() {
    if (tls_) return tls_->read_some(65536).size();
    char buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  std::optional<testing::TlsClient> tls_;
  int fd_ = -1;
  bool ok_ = false;
  std::size_t received_ = 0;
};

bool within_30s(const std::function<bool()>& done) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(5)))
    if (done()) return true;
  return done();
}

// Room for far more than the socket buffers hold; sparse, so it costs no disk.
void make_large_file(const fs::path& file) {
  std::ofstream(file, std::ios::binary).close();
  fs::resize_file(file, std::uintmax_t{256} << 20);
}

struct SendFileOverSockets : ::testing::Test {
  testing::TestServer server{{}, true};
  fs::path shared = server.home().upload_dir();
  struct Case {
    const char* name;
    bool tls;
  };
  static constexpr Case TRANSPORTS[] = {{"plain", false}, {"TLS", true}};

  // What the server printed, on either stream, while `run` ran and its
  // handlers finished.
  std::string output_of(const std::function<void()>& run) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    run();
    EXPECT_TRUE(within_30s([&] { return server.server().active_connections() == 0; }));
    std::string out = ::testing::internal::GetCapturedStdout();
    return out + ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(SendFileOverSockets, AClientThatLeavesMidDownloadIsNoError) {
  make_large_file(shared / "film.mp4");
  for (const Case& c : TRANSPORTS) {
    for (bool reset : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reset ? ", reset" : ", closed"));
      std::string out = output_of([&] {
        Download d(server.port(), c.tls, "film.mp4");
        EXPECT_TRUE(d.ok());
        EXPECT_GE(d.read(200000), 200000u) << "the first bytes came";
        d.leave(reset);
      });
      for (const char* noise : {"Broken pipe", "reset by peer", "Download error", "TLS write", "Exception"})
        EXPECT_EQ(out.find(noise), std::string::npos) << out;
    }
  }
  EXPECT_EQ(server.get("/api/check-auth").status, 200);
}

TEST_F(SendFileOverSockets, AFileThatShrinksMidDownloadIsStillAnError) {
  const fs::path file = shared / "shrinking.bin";
  for (const Case& c : TRANSPORTS) {
    SCOPED_TRACE(c.name);
    make_large_file(file);
    std::size_t received = 0;
    std::string out = output_of([&] {
      Download d(server.port(), c.tls, "shrinking.bin");
      EXPECT_TRUE(d.ok());
      EXPECT_GE(d.read(1 << 20), std::size_t{1} << 20);
      fs::resize_file(file, 0);
      received = d.read_to_end();
    });
    EXPECT_LT(received, std::size_t{256} << 20) << "the answer was cut";
    EXPECT_NE(out.find("Download error: the file ended early"), std::string::npos) << out;
  }
}

// Extensions include their dot and match in any case. Unlisted ones and an empty extension fall
// back to application/octet-stream.
TEST(MimeTypes, ChosenByLowerCaseExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {".JPG", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"},  {".gif", "image/gif"},
      {".webp", "image/webp"}, {".mp4", "video/mp4"}, {".WebM", "video/webm"}, {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},  {".pdf", "application/pdf"}, {".txt", "text/plain"},
      {".zip", "application/octet-stream"}, {"", "application/octet-stream"}};
  for (auto [ext, type] : cases) EXPECT_EQ(content_type_for_extension(ext), type) << ext;
}

}  // namespace
}  // namespace tarnwell::http

// Streaming files as downloads, over a socket and over the in-memory transport.
#include <gtest/gtest.h>

#include <fstream>

#include "app/services.h"
#include "http/content_disposition.h"
#include "http/file_server_handler.h"
#include "http/mime_types.h"
#include "support/test_env.h"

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

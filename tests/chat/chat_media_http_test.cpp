// Media upload and the media and sound routes through the real server.
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "access/client_identity.h"
#include "chat/chat_store.h"
#include "http/content_disposition.h"
#include "store/store_fixture.h"
#include "support/test_env.h"

namespace tarnwell::chat {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using store::testing::read_file;
using store::testing::write_file;
using tarnwell::testing::Response;
using tarnwell::testing::TestServer;

// Drives the chat media routes over HTTP, then checks the JSON reply, the MMedia folder on disk
// and what a later GET serves. Each test gets its own ChatMediaHttp fixture, and so its own server
// and media path. Upload bodies are built by hand: multipart_body puts this boundary between the
// parts and upload names the same one in its default Content-Type, so the two must agree for a
// body to parse. The last test reads its message back through freshly loaded services instead of a
// route.
constexpr const char* BOUNDARY = "----chatboundary7MA4YWxk";

// disposition_extra is appended as it stands to the Content-Disposition line, so it must bring its
// own leading "; ". An empty content_type leaves that header out.
struct Part {
  std::string name, disposition_extra, content_type, content;
};

// Names and content go in unescaped, so a part must not contain the delimiter, and a quote in a
// name would end it early.
std::string multipart_body(const std::vector<Part>& parts) {
  std::string body;
  for (const auto& p : parts) {
    body += std::string("--") + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"" +
            p.disposition_extra + "\r\n";
    if (!p.content_type.empty()) body += "Content-Type: " + p.content_type + "\r\n";
    // The first line break closes the headers with a blank line. The last one belongs to the next
    // delimiter and not to the content, which is why the size checks can be exact.
    body += "\r\n" + p.content + "\r\n";
  }
  return body + "--" + BOUNDARY + "--\r\n";
}

// server must stay declared before media, whose initializer asks the server for its upload folder.
struct ChatMediaHttp : ::testing::Test {
  TestServer server;
  fs::path media = server.home().upload_dir() / "MMedia";

  Response upload(const std::string& body, const std::string& type = std::string("multipart/form-data; boundary=") + BOUNDARY) {
    return server.post("/api/chat/upload", body, {{"Content-Type", type}});
  }
  // Counts subfolders and links too. The iterator throws if the folder is absent, so a count of 0
  // also means that the folder exists.
  std::size_t media_files() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(media)) ++n;
    return n;
  }
};

TEST_F(ChatMediaHttp, UploadThenServe) {
  std::string content(300000, '\0');
  // Since 7 is odd, i * 7 cut to a byte runs through all 256 values before repeating. The content
  // therefore holds NUL, CR and LF, and any text handling on the way would change it.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  // The note part has no file name and another field name, so it must be passed over, not taken as
  // the upload.
  auto r = upload(multipart_body({{"note", "", "", "ignored"},
                                  {"file", "; filename=\"Holiday Photo.JPG\"", "image/jpeg", content},
                                  {"file", "; filename=\"second.png\"", "image/png", "not used"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  json result = json::parse(r.body)["media"];
  std::string name = result["name"];
  EXPECT_TRUE(std::regex_match(name, std::regex("Holiday Photo_[0-9a-f]{10}\\.jpg"))) << name;
  EXPECT_EQ(result["original_name"], "Holiday Photo.JPG");
  // "Holiday Photo_" is 14 characters long, so substr(14) leaves the ten hex digits and ".jpg",
  // the part the test can't know beforehand.
  EXPECT_EQ(result["url"], "/chat-media/Holiday%20Photo_" + name.substr(14));
  EXPECT_EQ(result["mime_type"], "image/jpeg");
  EXPECT_EQ(result["size"], content.size());
  EXPECT_EQ(result["media_type"], "image");
  EXPECT_EQ(media_files(), 1u) << "only the first file part is kept";
  EXPECT_EQ(read_file(media / name), content);
  EXPECT_TRUE(server.get("/api/files").body.find("Holiday") == std::string::npos) << "media are not shared files";

  Response served = server.get(result["url"]);
  ASSERT_EQ(served.status, 200);
  EXPECT_EQ(served.body, content);
  EXPECT_EQ(served.header("Content-type"), "image/jpeg");
  EXPECT_EQ(served.header("Content-length"), std::to_string(content.size()));
  EXPECT_EQ(served.header("Content-Disposition"), http::attachment_disposition("Holiday Photo_" + name.substr(14)));

  // The upload result goes back as a message's media.
  auto sent = server.post("/api/chat/send", json({{"to_fingerprint", "192.168.1.20|0011223344556677"},
                                                  {"media", result}}).dump());
  ASSERT_EQ(sent.status, 200) << sent.body;
  json stored = json::parse(sent.body)["message"]["media"];
  // The stored message keeps the upload result except for original_name, so that key goes before
  // the comparison.
  result.erase("original_name");
  EXPECT_EQ(stored, result);
}

TEST_F(ChatMediaHttp, UploadRefusals) {
  std::string type = std::string("multipart/form-data; boundary=") + BOUNDARY;
  struct Case {
    std::string name, body, content_type;
    int status;
    std::string error;  // empty: any
  };
  // Missing content or a missing file field gives 400, while the bad names and unreadable bodies
  // here give 500. The truncated body keeps 90 bytes: 28 for the delimiter line, 61 for the
  // disposition header and one for its CR, so the headers never end.
  std::vector<Case> cases = {
      {"no body", "", type, 400, "No file content provided"},
      {"no file field", multipart_body({{"other", "; filename=\"a.txt\"", "", "x"}}), type, 400, "file field is required"},
      {"empty file name", multipart_body({{"file", "; filename=\"\"", "", "x"}}), type, 500, "No file selected"},
      {"plain field named file", multipart_body({{"file", "", "", "x"}}), type, 500, "No file selected"},
      {"name ending in a slash", multipart_body({{"file", "; filename=\"dir/\"", "", "x"}}), type, 500, "No file selected"},
      {"name too long", multipart_body({{"file", "; filename=\"" + std::string(300, 'n') + ".png\"", "", "x"}}), type,
       500, ""},
      {"not multipart", "file=x", "application/x-www-form-urlencoded", 500, ""},
      {"truncated", multipart_body({{"file", "; filename=\"a.txt\"", "", "x"}}).substr(0, 90), type, 500, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = upload(c.body, c.content_type);
    EXPECT_EQ(r.status, c.status) << r.body;
    json reply = json::parse(r.body);
    EXPECT_EQ(reply["success"], false);
    if (!c.error.empty()) {
      EXPECT_EQ(reply["error"], c.error);
    }
  }
  EXPECT_EQ(media_files(), 0u) << "a refused upload leaves no file";
  auto r = server.post("/api/chat/upload", "", {{"Content-Type", type}, {"Content-Length", "0"}});
  EXPECT_EQ(r.status, 400);
}

TEST_F(ChatMediaHttp, MediaAndSoundPaths) {
  write_file(media / "photo.jpg", "jpeg");
  write_file(server.home().data_dir() / "secret.txt", "secret");
  // The link's own name is harmless and only its target lies outside the media folder, so a check
  // of the name alone would let it through.
  fs::create_symlink(server.home().data_dir() / "secret.txt", media / "link.txt");
  fs::create_directories(media / "sub");
  fs::create_directories(server.home().program_dir() / "sound");
  write_file(server.home().program_dir() / "sound" / "ding.mp3", "mp3!");
  struct Case {
    std::string target;
    int status;
    std::string message;  // error page message, or the body on 200
  };
  // Paths are judged after percent-decoding: %70hoto.jpg finds photo.jpg, %20%20 counts as blank
  // and %2E%2E as "..". A query is not cut off, so photo.jpg?x=1 is not found although photo.jpg
  // exists.
  std::vector<Case> cases = {
      {"/chat-media/photo.jpg", 200, "jpeg"},
      {"/chat-media/%70hoto.jpg", 200, "jpeg"},
      {"/chat-media/", 400, "Invalid media path"},
      {"/chat-media/%20%20", 400, "Invalid media path"},
      {"/chat-media/..%2Fchat_messages.json", 403, "Invalid media path"},
      {"/chat-media/%2E%2E", 403, "Invalid media path"},
      {"/chat-media/a%5Cb.jpg", 403, "Invalid media path"},
      {"/chat-media/a%00.jpg", 403, "Invalid media path"},
      {"/chat-media/link.txt", 403, "Invalid media path"},
      {"/chat-media/sub", 404, "Media not found"},
      {"/chat-media/photo.jpg?x=1", 404, "Media not found"},
      {"/chat-media/missing.jpg", 404, "Media not found"},
      {"/sound/ding.mp3", 200, "mp3!"},
      {"/sound/", 400, "Invalid sound path"},
      {"/sound/..%2F..%2Fappdata%2FTarnwell%2Fsecret.txt", 403, "Invalid sound path"},
      {"/sound/a%5Cb", 403, "Invalid sound path"},
      {"/sound/ding.mp3?v=2", 404, "Sound not found"},
      {"/sound/none.wav", 404, "Sound not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = server.get(c.target);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.message);
    } else {
      // Refusals carry their message in the reason phrase of the status line.
      EXPECT_EQ(r.reason, c.message);
    }
  }
  auto sound = server.get("/sound/ding.mp3");
  EXPECT_EQ(sound.header("Content-type"), "audio/mpeg");
  EXPECT_EQ(sound.header("Content-length"), "4");
  // Cache-Control is sent twice, so every header is walked, and the comparison also fixes the
  // order of the two values.
  std::vector<std::string> cache;
  for (const auto& [k, v] : sound.headers)
    if (k == "Cache-Control") cache.push_back(v);
  EXPECT_EQ(cache, (std::vector<std::string>{"public, max-age=3600", "no-store, no-cache, must-revalidate"}));
}

TEST_F(ChatMediaHttp, MessagesSurviveARestartOfTheServices) {
  std::string to = "10.0.0.5|0011223344556677";
  auto sent = server.post("/api/chat/send", json({{"to_fingerprint", to}, {"text", "kept ✓"}}).dump());
  ASSERT_EQ(sent.status, 200);
  // Loading starts right after the reply, so the message must be on disk by the time the send is
  // answered. The lookup works only if the sender's fingerprint comes out the same as the server's
  // for a loopback client.
  app::Services again = app::load_services();
  auto list = again.chat_store->get_chat_conversation(access::fingerprint_for("127.0.0.1", ""), to);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].text, "kept ✓");
  EXPECT_EQ(list[0].forwarded, false);
}

}  // namespace
}  // namespace tarnwell::chat

// Listing, downloads with byte ranges, ZIP, deletion, the text editor and
// comments through the real server.
#include <gtest/gtest.h>
#include <zip.h>

#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "access/auth_manager.h"
#include "access/client_identity.h"
#include "http/content_disposition.h"
#include "store/store_fixture.h"
#include "support/test_env.h"

namespace tarnwell::store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarnwell::testing::Response;
using tarnwell::testing::TestServer;

// Any address other than loopback would do: the server's own client connects over loopback and so
// acts as the administrator.
constexpr const char* PHONE = "192.168.1.20";

// Every test gets a fresh fixture, and so its own server and folder. The path is initialised from
// the server, so it must stay declared after it.
struct SharedFolderHttp : ::testing::Test {
  TestServer server;
  fs::path shared = server.home().upload_dir();

  // The phone is admitted first, so that a refusal in a test is about its rights and not about
  // being unknown.
  void SetUp() override { server.services().auth_manager->approve_ip(PHONE); }

  Response post_json(const std::string& target, const json& body) { return server.post(target, body.dump()); }
  // The same request from an admitted phone that is not the administrator.
  Response from_phone(const std::string& method, const std::string& target, const std::string& body = {}) {
    // The request goes straight to the services with the phone's address given as the client; a
    // real connection from this machine would arrive as loopback.
    return tarnwell::testing::dispatch(server.services(), PHONE,
                                       tarnwell::testing::request(method, target, {}, body));
  }
};

TEST_F(SharedFolderHttp, UnchangedListingIsNotSentAgain) {
  testing::write_file(shared / "a.txt", "aaa");
  auto first = server.get("/api/files?t=1");
  ASSERT_EQ(first.status, 200);
  const std::string tag = first.header("ETag");
  // The quotes belong to the tag. One of the cases below strips them to show that the bare digits
  // do not match.
  ASSERT_TRUE(std::regex_match(tag, std::regex("\"[0-9a-f]{24}\""))) << tag;

  struct Case {
    std::string if_none_match;
    int status;
  };
  // A weak form, a list that contains the tag and a star all count as a match. An empty header or
  // a foreign tag gets the full listing.
  const Case cases[] = {{tag, 304}, {"W/" + tag, 304}, {"\"other\", " + tag, 304}, {"*", 304},
                        {"\"other\"", 200}, {"", 200}, {tag.substr(1, tag.size() - 2), 200}};
  for (const auto& c : cases) {
    // The t parameter differs from the first request and the tag still matches, so it has no part
    // in the tag.
    auto r = server.get("/api/files?t=2", {{"If-None-Match", c.if_none_match}});
    EXPECT_EQ(r.status, c.status) << c.if_none_match;
    if (c.status == 304) {
      EXPECT_TRUE(r.body.empty());
      EXPECT_EQ(r.header("ETag"), tag);
    } else {
      EXPECT_EQ(r.body, first.body);
    }
  }
  // A new comment, a changed size or a new file each give a new tag.
  std::set<std::string> tags = {tag};
  post_json("/api/file-comments", {{"filename", "a.txt"}, {"comment", "hello"}});
  tags.insert(server.get("/api/files").header("ETag"));
  // The content grows from three bytes to four, so the listing differs even if both writes get the
  // same modification time.
  testing::write_file(shared / "a.txt", "aaaa");
  tags.insert(server.get("/api/files").header("ETag"));
  testing::write_file(shared / "b.txt", "b");
  // The first tag is sent once more: it must no longer match after the changes.
  auto last = server.get("/api/files", {{"If-None-Match", tag}});
  EXPECT_EQ(last.status, 200);
  tags.insert(last.header("ETag"));
  // The set drops duplicates, so four entries mean that the first tag and the three later ones all
  // differ.
  EXPECT_EQ(tags.size(), 4u);
}

TEST_F(SharedFolderHttp, ListingCarriesCommentCounts) {
  testing::write_file(shared / "a.txt", "aaa");
  testing::write_file(shared / "b.jpg", "bb");
  testing::write_file(shared / "c.tmp", "t");
  // The listing puts the newest file first. Files written one right after the other could carry
  // nearly the same time, so fixed times two seconds apart settle the order: b.jpg, then a.txt.
  testing::set_mtime(shared / "a.txt", 1700000005);
  testing::set_mtime(shared / "b.jpg", 1700000007);
  post_json("/api/file-comments", {{"filename", "a.txt"}, {"comment", "one"}});
  post_json("/api/file-comments", {{"filename", "a.txt"}, {"comment", "two"}});

  auto r = server.get("/api/files?t=12345");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-type"), "application/json");
  auto list = json::parse(r.body);
  // Three files were written, but c.tmp is not listed.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "b.jpg");
  EXPECT_EQ(list[0]["type"], "image");
  EXPECT_EQ(list[0]["comment_count"], 0);
  EXPECT_EQ(list[1]["name"], "a.txt");
  EXPECT_EQ(list[1]["size_human"], "3.0 B");
  EXPECT_EQ(list[1]["comment_count"], 2);
  std::vector<std::string> keys;
  // The default json type sorts its keys, which would hide the order sent; the ordered type keeps
  // it.
  auto ordered = nlohmann::ordered_json::parse(r.body);
  for (auto& [k, v] : ordered[1].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "size", "size_human", "time", "type", "comment_count"}));
}

TEST_F(SharedFolderHttp, DownloadsByEncodedName) {
  std::string name = "my r\xC3\xA9port (final).pdf";
  testing::write_file(shared / name, "%PDF-1.4 body");
  // %C3%A9 stands for the same two bytes as in the name on disk, so decoding has to give back that
  // name byte for byte.
  auto r = server.get("/download/my%20r%C3%A9port%20%28final%29.pdf");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "%PDF-1.4 body");
  EXPECT_EQ(r.header("Content-type"), "application/pdf");
  // The expected header comes from the project's own helper, so this checks which name is passed
  // to it, not the form of the header.
  EXPECT_EQ(r.header("Content-Disposition"), http::attachment_disposition("my réport (final).pdf"));
  EXPECT_FALSE(r.has_header("Accept-Ranges"));
}

TEST_F(SharedFolderHttp, DownloadRefusesNamesOutsideTheFolder) {
  // The file really exists outside the shared folder, so a path that got through would show its
  // text in the reply.
  testing::write_file(server.home().home() / "secret.txt", "secret");
  fs::create_directories(shared / "MMedia");
  testing::write_file(shared / "MMedia" / "x.jpg", "x");
  // The link's name is an ordinary one inside the folder; the refusal has to come from where the
  // link leads.
  fs::create_symlink(server.home().home() / "secret.txt", shared / "escape.txt");
  struct Case {
    std::string target;
    int status;
    std::string reason;
  };
  // Paths that lead out of the folder or into a subfolder, and names with a null byte, give 403.
  // Plain names that stand for no downloadable file, such as the folder MMedia itself, give 404.
  std::vector<Case> cases = {
      {"/download/..%2F..%2Fsecret.txt", 403, "Access denied"},
      {"/download/../../secret.txt", 403, "Access denied"},
      {"/download/%2E%2E", 403, "Access denied"},
      {"/download/MMedia%2Fx.jpg", 403, "Access denied"},
      {"/download/MMedia/x.jpg", 403, "Access denied"},
      {"/download/..%5Csecret.txt", 403, "Access denied"},
      {"/download/%2Fetc%2Fpasswd", 403, "Access denied"},
      {"/download//etc/passwd", 403, "Access denied"},
      {"/download/escape.txt", 403, "Access denied"},
      {"/download/x.jpg%00", 403, "Access denied"},
      {"/download/MMedia", 404, "File not found"},
      {"/download/.temp", 404, "File not found"},
      {"/download/", 404, "File not found"},
      {"/download/missing.txt", 404, "File not found"},
      {"/download/a.txt?x=1", 404, "File not found"},
  };
  for (const auto& c : cases) {
    auto r = server.get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.reason, c.reason) << c.target;
    EXPECT_EQ(r.body.find("secret"), std::string::npos);
  }
}

TEST_F(SharedFolderHttp, ByteRanges) {
  std::string data = "0123456789";
  testing::write_file(shared / "clip.mp4", data);
  struct Case {
    std::string range;
    int status;
    std::string body, content_range;
  };
  // Positions count from 0 and both ends are included. With 10 bytes, "-3" means the last three:
  // 10 - 3 = 7, so 7-9. A suffix longer than the file starts at 0, and an end past the file is
  // drawn back to 9. A start at 10 lies behind the last byte, so nothing can be sent and the
  // answer is 416.
  std::vector<Case> cases = {
      {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=-30", 206, data, "bytes 0-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=0-0", 206, "0", "bytes 0-0/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=-0", 416, "", "bytes */10"},
      {"bytes=5-2", 200, data, ""},       // malformed: ignored
      {"bytes=0-1,4-5", 200, data, ""},   // several spans: the whole file
      {"items=0-1", 200, data, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto r = server.get("/download/clip.mp4", {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Content-Range"), c.content_range);
    if (c.status == 206) {
      EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
      // The length is that of the part sent; the size of the whole file stands after the slash in
      // Content-Range.
      EXPECT_EQ(r.header("Content-length"), std::to_string(c.body.size()));
      EXPECT_EQ(r.header("Content-type"), "video/mp4");
    }
  }
  testing::write_file(shared / "empty.txt", "");
  // An empty file has no byte 0, so even the widest range cannot be met.
  EXPECT_EQ(server.get("/download/empty.txt", {{"Range", "bytes=0-"}}).status, 416);
}

std::vector<std::string> zip_names(const std::string& bytes) {
  zip_error_t error;
  // The 0 leaves the buffer with the caller, so the bytes must outlive the archive that reads
  // them.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  std::vector<std::string> names;
  if (!archive) {
    // A successful open hands the source to the archive, and zip_close then frees it. After a
    // failed open it still belongs to this function.
    zip_source_free(source);
    // The fatal assertions need a function that returns void, so the failure is recorded and an
    // empty list returned.
    ADD_FAILURE() << "not a ZIP archive";
    return names;
  }
  // The names point into the archive's memory and are copied into strings before it is closed.
  // They keep the order of the entries.
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) names.push_back(zip_get_name(archive, i, 0));
  zip_close(archive);
  return names;
}

TEST_F(SharedFolderHttp, ZipDownload) {
  testing::write_file(shared / "a.txt", "alpha");
  testing::write_file(shared / "b.txt", "beta");
  testing::write_file(shared / "x,y.txt", "comma");
  // The list is split at commas after decoding, so "x,y.txt" is looked up as "x" and "y.txt".
  // Neither exists, and both are left out like missing.txt, although the file with the comma is
  // there.
  auto r = server.get_as_browser("/download-zip?other=1&files=a.txt%2Cmissing.txt%2Cb.txt%2Cx%2Cy.txt");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-type"), "application/zip");
  // The \1 demands the same number in both forms of the file name.
  EXPECT_TRUE(std::regex_match(
      r.header("Content-Disposition"),
      std::regex(R"(attachment; filename="mirrowen_files_(\d+)\.zip"; filename\*=UTF-8''mirrowen_files_\1\.zip)")))
      << r.header("Content-Disposition");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_EQ(zip_names(r.body), (std::vector<std::string>{"a.txt", "b.txt"}));
  // Once the reply has arrived, no working file may be left behind in .temp.
  EXPECT_TRUE(fs::is_empty(shared / ".temp"));

  // A later "files" replaces an earlier one; "+" stays a plus sign.
  testing::write_file(shared / "c+d.txt", "plus");
  r = server.get_as_browser("/download-zip?files=a.txt&files=c+d.txt");
  EXPECT_EQ(zip_names(r.body), (std::vector<std::string>{"c+d.txt"}));

  // A missing, an empty and a wrongly named parameter all count as no selection.
  for (const char* target : {"/download-zip", "/download-zip?files=", "/download-zip?file=a.txt"}) {
    r = server.get(target);
    EXPECT_EQ(r.status, 400) << target;
    EXPECT_EQ(r.reason, "No files selected");
  }
  // Here names were given, but none can be used. That is not an error: the reply is a valid
  // archive without entries.
  r = server.get_as_browser("/download-zip?files=..%2Fsecret,missing");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(zip_names(r.body).empty());
}

TEST_F(SharedFolderHttp, DeleteIsForTheAdministratorAndDropsComments) {
  testing::write_file(shared / "a.txt", "a");
  post_json("/api/file-comments", {{"filename", "a.txt"}, {"comment", "note"}});

  // The file still exists at this point, so the refusal can be told apart from a failed lookup,
  // and the check after it shows that nothing was deleted.
  auto r = from_phone("POST", "/api/delete", R"({"filename": "a.txt"})");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.reason, "Only admin can delete files");
  EXPECT_TRUE(fs::exists(shared / "a.txt"));

  struct Case {
    std::string body;
    int status;
    std::string reason;
  };
  // An empty body is treated like an object without a filename and gives 400, while text that is
  // not JSON gives 500.
  std::vector<Case> cases = {
      {R"({"filename": "missing.txt"})", 404, "File not found"},
      {R"({"filename": "../auth.json"})", 403, "Access denied"},
      {R"({"filename": ""})", 400, "No filename"},
      {"{}", 400, "No filename"},
      {"", 400, "No filename"},
      {"not json", 500, ""},
  };
  for (const auto& c : cases) {
    r = server.post("/api/delete", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    // An empty reason in the table means that just the status is checked.
    if (!c.reason.empty()) {
      EXPECT_EQ(r.reason, c.reason) << c.body;
    }
  }
  r = server.post("/api/delete", R"({"filename": "a.txt"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body), json({{"success", true}}));
  EXPECT_FALSE(fs::exists(shared / "a.txt"));
  // The comments must go with the file, or a new file of the same name would inherit them.
  r = server.get("/api/file-comments?filename=a.txt");
  EXPECT_TRUE(json::parse(r.body)["comments"].empty());
}

TEST_F(SharedFolderHttp, TextEditorEndpoints) {
  // The file mixes both kinds of carriage return; the read case below expects each line end as a
  // single line feed.
  testing::write_file(shared / "crlf.txt", "a\r\nb\rc");
  struct Case {
    std::string path;
    json body;
    int status;
    json reply;
  };
  // The cases run in order on one folder and build on each other: the second creates notes.txt, so
  // the third finds it there, and the save with 42 needs it to exist. Names are trimmed, and null
  // content is accepted. The last text has 1048577 bytes, one above the limit.
  std::vector<Case> cases = {
      {"create", {{"filename", "notes.md"}}, 400,
       {{"success", false}, {"filename", "notes.md"}, {"error", "Only .txt files are allowed"}}},
      {"create", {{"filename", " notes.txt "}, {"content", nullptr}}, 200,
       {{"success", true}, {"filename", "notes.txt"}, {"error", nullptr}}},
      {"create", {{"filename", "notes.txt"}}, 400,
       {{"success", false}, {"filename", "notes.txt"}, {"error", "File already exists"}}},
      {"create", {{"filename", "../x.txt"}}, 400,
       {{"success", false}, {"filename", "../x.txt"}, {"error", "Invalid filename"}}},
      {"create", json::object(), 400, {{"success", false}, {"filename", ""}, {"error", "Filename is required"}}},
      {"read", {{"filename", "crlf.txt"}}, 200,
       {{"success", true}, {"filename", "crlf.txt"}, {"content", "a\nb\nc"}, {"error", nullptr}}},
      {"read", {{"filename", "gone.txt"}}, 400,
       {{"success", false}, {"filename", "gone.txt"}, {"content", ""}, {"error", "File not found"}}},
      {"save", {{"filename", "notes.txt"}, {"content", 42}}, 200,
       {{"success", true}, {"filename", "notes.txt"}, {"error", nullptr}}},
      {"save", {{"filename", "gone.txt"}, {"content", "x"}}, 400,
       {{"success", false}, {"filename", "gone.txt"}, {"error", "File not found"}}},
      {"save", {{"filename", "notes.txt"}, {"content", std::string(1048577, 'x')}}, 400,
       {{"success", false},
        {"filename", "notes.txt"},
        {"error", "Content is too large for editor (max 1048576 bytes)"}}},
  };
  for (const auto& c : cases) {
    // The body is cut to 60 characters because one case carries more than a megabyte.
    SCOPED_TRACE(c.path + " " + c.body.dump().substr(0, 60));
    auto r = post_json("/api/text-file/" + c.path, c.body);
    EXPECT_EQ(r.status, c.status);
    // The whole object is compared, so a missing or an additional field fails as well.
    EXPECT_EQ(json::parse(r.body), c.reply);
  }
  // The number was stored as its text, and the oversized save that came later left the file as it
  // was.
  EXPECT_EQ(testing::read_file(shared / "notes.txt"), "42");
  // The body is valid JSON but a list instead of an object. The reply is still JSON with a success
  // field.
  auto r = server.post("/api/text-file/read", "[1]");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(json::parse(r.body)["success"], false);
  // The phone may edit too.
  r = from_phone("POST", "/api/text-file/read", R"({"filename": "notes.txt"})");
  EXPECT_EQ(json::parse(r.body)["content"], "42");
}

// Creating and saving a text file write into the shared folder, so a device
// that may not upload may not do them either; reading is still open to it.
TEST_F(SharedFolderHttp, TextEditorWritesOnlyForDevicesThatMayUpload) {
  // The device restriction is keyed by address and browser together. Requests with this agent fall
  // under it, while post_json sends none and can go on changing permissions.
  const std::string agent = "Mozilla/5.0 (Linux; Android 14) Chrome/120.0";
  const std::vector<std::pair<std::string, std::string>> as_device = {{"User-Agent", agent}};
  struct Case {
    json restriction;
    json lifted;
    std::string reason;
  };
  // Each restriction comes with the change that lifts it. Both cases use the same server, so the
  // second must start with the first undone, or its reason could not be told apart.
  const Case cases[] = {
      {{{"devices_download_only", {access::fingerprint_for("127.0.0.1", agent)}}},
       {{"devices_allow_upload", {access::fingerprint_for("127.0.0.1", agent)}}},
       "This device/browser is restricted to download only."},
      {{{"global_upload_disabled", true}},
       {{"global_upload_disabled", false}},
       "Administrator has disabled uploads for everyone."},
  };
  testing::write_file(shared / "notes.txt", "kept as it was");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    ASSERT_EQ(post_json("/api/admin/permissions", c.restriction).status, 200);
    // A complete upload of one chunk, index 0 of 1, serves as the control: if it were let through,
    // the refusals below would prove nothing about the restriction.
    auto upload = server.post("/upload", "x",
                              {{"User-Agent", agent},
                               {"X-Chunk-Index", "0"},
                               {"X-Total-Chunks", "1"},
                               {"X-Filename", "up.txt"},
                               {"X-File-Id", "f1"}});
    ASSERT_EQ(upload.status, 403) << "the restriction holds for uploads";

    struct Write {
      std::string path;
      json body;
    };
    // One write changes an existing file and the other makes a new one, so both ways of writing
    // are covered.
    for (const Write& w : {Write{"save", {{"filename", "notes.txt"}, {"content", "overwritten"}}},
                           Write{"create", {{"filename", "new.txt"}, {"content", "made"}}}}) {
      SCOPED_TRACE(w.path);
      auto r = server.post("/api/text-file/" + w.path, w.body.dump(), as_device);
      EXPECT_EQ(r.status, 403);
      EXPECT_EQ(json::parse(r.body), json({{"success", false}, {"error", c.reason}}));
    }
    // A refusal in the reply is not enough; the folder must be unchanged too, so the check has to
    // come before the write.
    EXPECT_EQ(testing::read_file(shared / "notes.txt"), "kept as it was");
    EXPECT_FALSE(fs::exists(shared / "new.txt"));
    EXPECT_FALSE(fs::exists(shared / "up.txt"));

    auto r = server.post("/api/text-file/read", R"({"filename": "notes.txt"})", as_device);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body)["content"], "kept as it was");

    ASSERT_EQ(post_json("/api/admin/permissions", c.lifted).status, 200);
    r = server.post("/api/text-file/create", R"({"filename": "new.txt"})", as_device);
    EXPECT_EQ(r.status, 200) << "allowed again once lifted";
    // The next case expects new.txt to be absent after its refusals, so the file made here must
    // go.
    fs::remove(shared / "new.txt");
  }
}

TEST_F(SharedFolderHttp, CommentEndpoints) {
  testing::write_file(shared / "a b.txt", "ab");
  testing::write_file(shared / "caf\xC3\xA9.txt", "c");
  auto r = server.get("/api/file-comments");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(json::parse(r.body), json({{"success", false}, {"error", "filename is required"}}));

  r = post_json("/api/file-comments", {{"filename", "a b.txt"}, {"comment", " first "}});
  ASSERT_EQ(r.status, 200);
  // Kept for its id, which the deletions further down need.
  auto first = json::parse(r.body)["comment"];
  EXPECT_EQ(first["author"], "127.0.0.1");  // no author: the client address
  EXPECT_EQ(first["text"], "first");
  // A given author takes the place of the address.
  r = from_phone("POST", "/api/file-comments", json({{"filename", "a b.txt"}, {"comment", "second"}, {"author", "Ana"}}).dump());
  EXPECT_EQ(json::parse(r.body)["comment"]["author"], "Ana");
  // The text is trimmed first, so nothing but spaces counts as no text.
  r = post_json("/api/file-comments", {{"filename", "a b.txt"}, {"comment", "   "}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(json::parse(r.body)["error"], "Filename and comment text are required");
  EXPECT_EQ(server.post("/api/file-comments", "[]").status, 500);

  // Only a file the folder lists can gather comments.
  fs::create_directories(shared / "folder");
  testing::write_file(shared / ".hidden", "h");
  struct Refused {
    std::string filename;
    int status;
    std::string error;
  };
  // The folder and the hidden file do exist on disk but are not listed, so they are answered like
  // a missing file. The last name is one byte over the limit and gets its own message.
  const Refused refused[] = {
      {"missing.txt", 404, "File not found"},
      {"folder", 404, "File not found"},
      {".hidden", 404, "File not found"},
      {"../file_comments.json", 404, "File not found"},
      {std::string(256, 'n'), 400, "Filename is too long (max 255 bytes)"},
  };
  for (const auto& c : refused) {
    r = post_json("/api/file-comments", {{"filename", c.filename}, {"comment", "hi"}});
    EXPECT_EQ(r.status, c.status) << c.filename;
    EXPECT_EQ(json::parse(r.body), json({{"success", false}, {"error", c.error}})) << c.filename;
  }
  std::string kept = testing::read_file(server.home().data_dir() / "file_comments.json");
  // Searching with the quotes around it matches the name as a whole JSON string, so a longer text
  // that merely contains it does not count.
  for (const auto& c : refused) EXPECT_EQ(kept.find("\"" + c.filename + "\""), std::string::npos) << c.filename;

  // "+" in the query is a space.
  r = server.get("/api/file-comments?filename=a+b.txt");
  auto comments = json::parse(r.body)["comments"];
  // Just the two accepted comments are there, oldest first; the blank one left no entry.
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[0]["text"], "first");

  // The id is a real one, so the refusal can come from nothing but the caller's rights.
  r = from_phone("POST", "/api/file-comments/delete", json({{"filename", "a b.txt"}, {"comment_ids", {first["id"]}}}).dump());
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(json::parse(r.body), json({{"success", false}, {"error", "Only admin can delete comments"}}));

  // An unknown id is passed over without an error, and the count covers what was really removed: 1
  // of the 2 ids sent.
  r = post_json("/api/file-comments/delete", {{"filename", "a b.txt"}, {"comment_ids", {first["id"], "nope"}}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body), json({{"success", true}, {"deleted_count", 1}}));
  // A string where a list belongs is treated like a list without ids.
  r = post_json("/api/file-comments/delete", {{"filename", "a b.txt"}, {"comment_ids", "not a list"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(json::parse(r.body)["error"], "No comment ids provided");

  // Stored as readable UTF-8 in the data folder.
  post_json("/api/file-comments", {{"filename", "caf\xC3\xA9.txt"}, {"comment", "\xC3\xA9t\xC3\xA9"}});
  std::string saved = testing::read_file(server.home().data_dir() / "file_comments.json");
  EXPECT_NE(saved.find("caf\xC3\xA9.txt"), std::string::npos);
  // Escaped characters would be valid JSON too, but then the names in the file could not be read
  // or searched directly.
  EXPECT_EQ(saved.find("\\u"), std::string::npos);
}

}  // namespace
}  // namespace tarnwell::store

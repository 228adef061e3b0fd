/*
 * Exercises the upload manager and its helpers against real files in a temporary folder. Most
 * tests share a fixture that builds a fresh manager over the shared folder; they put files on the
 * disk directly, call the manager, then check both its reply and what the disk holds afterwards.
 * Staged writes and ZIP building are also expected to leave the manager's staging folder, .temp
 * inside the shared folder, empty. The remaining tests need no folder: they check the log switch
 * read from the environment, content types by extension, and the listing's JSON against the
 * general JSON writer.
 */
#include "store/upload_manager.h"

#include <unistd.h>
#include <zip.h>

#include <set>
#include <thread>

#include "store/listing_json.h"
#include "store/staged_file.h"
#include "store/store_fixture.h"
#include "store/zip_archive.h"

namespace tarnwell::store {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::read_file;
using testing::set_mtime;
using testing::write_file;

class SharedFolder : public testing::TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    // The base set-up has to run first, because the manager is built on the folder it provides.
    manager = std::make_unique<UploadManager>(shared);
  }
  std::unique_ptr<UploadManager> manager;
};

TEST_F(SharedFolder, ConstructionCreatesStagingFolderAndKeepsDefaults) {
  EXPECT_TRUE(fs::is_directory(shared / ".temp"));
  // The defaults are 50 GiB for a file (50 * 1024^3) and 10 MiB for a chunk.
  EXPECT_EQ(manager->max_file_size(), 53687091200ULL);
  EXPECT_EQ(manager->chunk_size(), 10485760u);
  UploadManager custom(root / "other", root / "staging", 100, 10);
  EXPECT_TRUE(fs::is_directory(root / "staging"));
  EXPECT_EQ(custom.max_file_size(), 100u);
}

TEST_F(SharedFolder, ListsRegularFilesNewestFirst) {
  write_file(shared / "a.txt", "aaa");
  write_file(shared / "b.jpg", "bb");
  write_file(shared / "same1.pdf", "");
  write_file(shared / "same2.pdf", "");
  write_file(shared / ".hidden", "h");
  write_file(shared / "c.tmp", "t");
  write_file(shared / "C.TMP", "T");
  write_file(root / "outside.txt", "o");
  fs::create_directories(shared / "MMedia");
  fs::create_directories(shared / "folder.txt");
  fs::create_symlink(shared / "a.txt", shared / "link.txt");
  fs::create_symlink(shared / "gone", shared / "dangling.txt");
  // Times are set by hand because files written in quick succession could not be relied on to
  // differ in order.
  set_mtime(shared / "a.txt", 1700000005);
  set_mtime(shared / "b.jpg", 1700000007);
  set_mtime(shared / "C.TMP", 1600000000);
  set_mtime(shared / "same1.pdf", 1500000000);
  set_mtime(shared / "same2.pdf", 1500000000);

  auto files = manager->get_uploaded_files();
  std::vector<std::string> names;
  for (auto& f : files) names.push_back(f.name);
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names[0], "b.jpg");
  // The link has a.txt's time; equal times keep the folder's order.
  EXPECT_EQ((std::set<std::string>{names[1], names[2]}), (std::set<std::string>{"a.txt", "link.txt"}));
  EXPECT_EQ(names[3], "C.TMP");
  EXPECT_EQ((std::set<std::string>{names[4], names[5]}), (std::set<std::string>{"same1.pdf", "same2.pdf"}));

  auto record = UploadManager::listing_record(files[0]);
  // Comparing the dumped text, not the parsed value, makes the order of the keys part of the
  // check.
  EXPECT_EQ(record.dump(), R"({"name":"b.jpg","size":2,"size_human":"2.0 B","time":")" + files[0].time +
                               R"(","type":"image"})");
  EXPECT_EQ(files[0].time.size(), 19u);

  auto stats = manager->get_stats();
  EXPECT_EQ(stats["total_files"], 6);
  // a.txt gives 3, b.jpg 2, C.TMP 1 and link.txt another 3, as a link counts with its target's
  // size; the PDFs are empty.
  EXPECT_EQ(stats["total_size"], 3 + 2 + 1 + 3);
  // The four documents are a.txt, link.txt and the two PDFs. A type without files gets no key at
  // all.
  EXPECT_EQ(stats["type_counts"].dump(), R"({"image":1,"document":4,"other":1})");
  EXPECT_EQ(stats["upload_dir"], shared.string());
}

TEST_F(SharedFolder, MissingFolderListsNothing) {
  // The folder vanishes after the manager was built, so listing must cope with a missing directory
  // by giving an empty result.
  fs::remove_all(shared);
  EXPECT_TRUE(manager->get_uploaded_files().empty());
}

TEST_F(SharedFolder, DownloadAndDeleteCheckNames) {
  write_file(shared / "a.txt", "a");
  write_file(root / "secret.txt", "s");
  fs::create_directories(shared / "MMedia");
  write_file(shared / "MMedia" / "x.jpg", "x");
  // The name itself is harmless; only resolving the link shows that it leads out of the shared
  // folder. inside.txt is also a link but resolves within it, so it is served.
  fs::create_symlink(root / "secret.txt", shared / "escape.txt");
  fs::create_symlink(shared / "a.txt", shared / "inside.txt");
  struct Case {
    std::string name;
    std::string error;  // empty: served
  };
  // A plain name that is no regular file in the folder is "not found"; a name with a separator, a
  // dot name, a NUL or a way out is "denied", even if its target exists. The s suffix on the last
  // name keeps the bytes after the NUL; without it the literal would end there and become the
  // valid a.txt.
  std::vector<Case> cases = {
      {"a.txt", ""},
      {"inside.txt", ""},
      {"", "File not found"},
      {"missing.txt", "File not found"},
      {"MMedia", "File not found"},
      {".temp", "File not found"},
      {"../secret.txt", "Access denied"},
      {"..", "Access denied"},
      {".", "Access denied"},
      {"MMedia/x.jpg", "Access denied"},
      {"MMedia\\x.jpg", "Access denied"},
      {"/etc/passwd", "Access denied"},
      {"escape.txt", "Access denied"},
      {"a.txt\0.jpg"s, "Access denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = manager->download_file(c.name);
    EXPECT_EQ(target.error, c.error);
    EXPECT_EQ(target.path.has_value(), c.error.empty());
    // Served names skip the delete below, so a.txt and inside.txt are still there for the checks
    // after the loop.
    if (c.error.empty()) {
      EXPECT_EQ(target.content_type, "text/plain");
      continue;
    }
    // Deleting must refuse a name with the same message as downloading does.
    auto [ok, message] = manager->delete_file(c.name);
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, c.error);
  }
  EXPECT_TRUE(fs::exists(root / "secret.txt"));
  EXPECT_TRUE(fs::exists(shared / "MMedia" / "x.jpg"));

  // Deleting a link removes the link, not the file it leads to.
  EXPECT_EQ(manager->delete_file("inside.txt"), std::make_pair(true, "File deleted successfully"s));
  EXPECT_TRUE(fs::exists(shared / "a.txt"));
  EXPECT_EQ(manager->delete_file("a.txt"), std::make_pair(true, "File deleted successfully"s));
  EXPECT_EQ(manager->delete_file("a.txt"), std::make_pair(false, "File not found"s));
}

TEST(VerboseChunkLogs, ReadFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    bool on;
  };
  // Case and surrounding spaces do not count, so " Yes " turns the logs on. Other values leave
  // them off, including "2" and the empty string.
  for (auto c : std::vector<Case>{{nullptr, false}, {"1", true}, {" Yes ", true}, {"TRUE", true}, {"on", true},
                                  {"0", false}, {"off", false}, {"", false}, {"2", false}}) {
    if (c.value)
      ::setenv("UPLOAD_VERBOSE_CHUNK_LOGS", c.value, 1);
    else
      ::unsetenv("UPLOAD_VERBOSE_CHUNK_LOGS");
    EXPECT_EQ(verbose_chunk_logs_from_env(), c.on) << (c.value ? c.value : "unset");
  }
  ::unsetenv("UPLOAD_VERBOSE_CHUNK_LOGS");
}

TEST(DownloadContentType, ByExtension) {
  // The extension is matched without regard to case; one that is unknown or absent gives the
  // general binary type.
  EXPECT_EQ(download_content_type("my report (final).PDF"), "application/pdf");
  EXPECT_EQ(download_content_type("clip.webm"), "video/webm");
  EXPECT_EQ(download_content_type("x.tar.gz"), "application/octet-stream");
  EXPECT_EQ(download_content_type("noext"), "application/octet-stream");
}

// The whole archive as bytes.
std::string written(core::ZipStream& zip) {
  std::string bytes;
  zip.write([&bytes](std::string_view piece) { bytes += piece; });
  return bytes;
}

// Every entry of an archive: name, method and content.
std::vector<std::tuple<std::string, int, std::string>> zip_entries(const std::string& bytes) {
  std::vector<std::tuple<std::string, int, std::string>> out;
  zip_error_t error;
  // The 0 tells libzip not to free the buffer, so bytes must outlive the archive opened on it.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    ADD_FAILURE() << "not a ZIP archive";
    // An archive that opens takes over the source; when opening fails it still belongs to the
    // caller.
    zip_source_free(source);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, i, 0, &st);
    // The size in the entry's stat is the uncompressed one, so a full read returns exactly that
    // many bytes for stored and deflated entries alike.
    std::string content(st.size, '\0');
    zip_file_t* f = zip_fopen_index(archive, i, 0);
    EXPECT_EQ(zip_fread(f, content.data(), st.size), static_cast<zip_int64_t>(st.size)) << st.name;
    zip_fclose(f);
    out.emplace_back(st.name, st.comp_method, content);
  }
  zip_close(archive);
  return out;
}

TEST_F(SharedFolder, ZipHoldsTheFilesThatPassInRequestOrder) {
  write_file(shared / "a.txt", std::string(10000, 'a'));
  write_file(shared / "b.txt", "bee");
  write_file(shared / "x,y.txt", "comma");
  write_file(root / "secret.txt", "s");
  // Of seven names three pass. "x" and "y.txt" are the halves of the existing "x,y.txt" and must
  // not be put together again; the missing file and the path leading outside are skipped without
  // failing the request; b.txt, asked for twice, is stored twice.
  auto [zip, error] =
      create_zip_archive(*manager, {"b.txt", "missing.txt", "../secret.txt", "a.txt", "x", "y.txt", "b.txt"});
  ASSERT_TRUE(zip) << error;
  std::string bytes = written(*zip);
  // The size announced has to match the bytes written exactly.
  EXPECT_EQ(bytes.size(), zip->size());
  auto entries = zip_entries(bytes);
  ASSERT_EQ(entries.size(), 3u);
  // Three bytes do not shrink under deflate; ten thousand equal ones do.
  EXPECT_EQ(entries[0], std::make_tuple("b.txt"s, ZIP_CM_STORE, "bee"s));
  EXPECT_EQ(entries[1], std::make_tuple("a.txt"s, ZIP_CM_DEFLATE, std::string(10000, 'a')));
  EXPECT_EQ(entries[2], entries[0]);
  EXPECT_LT(zip->size(), 1000u);
  // Nothing stays behind in the staging folder.
  EXPECT_TRUE(fs::is_empty(shared / ".temp"));
}

TEST_F(SharedFolder, ZipOfNothingIsAnEmptyArchive) {
  auto [zip, error] = create_zip_archive(*manager, {"missing.txt"});
  ASSERT_TRUE(zip) << error;
  // An archive without entries consists only of ZIP's end of central directory record, which takes
  // 22 bytes when it has no comment.
  EXPECT_EQ(zip->size(), 22u);
  EXPECT_TRUE(zip_entries(written(*zip)).empty());
}

TEST_F(SharedFolder, TextFiles) {
  write_file(shared / "crlf.txt", "one\r\ntwo\rthree\n\xFF");
  write_file(root / "outside.txt", "o");
  fs::create_symlink(root / "outside.txt", shared / "link.txt");
  // One byte over the editor's limit of 1048576.
  write_file(shared / "big.txt", std::string(1048577, 'b'));
  // Owner-only access is set here so that the check after the saves can tell whether saving kept
  // the file's mode.
  fs::permissions(shared / "crlf.txt", fs::perms::owner_read | fs::perms::owner_write);

  struct Case {
    const char* op;
    std::string name;
    std::string content;
    std::string error;  // empty: succeeds
  };
  // The cases run in order on one folder: notes.txt is created, then refused as existing, then
  // saved. For create and save the content is what is sent; for read it is what must come back,
  // with CRLF and lone CR turned into LF and the invalid byte into U+FFFD. A save of 1048576 bytes
  // just fits, one more is refused.
  std::vector<Case> cases = {
      {"create", "  ", "", "Filename is required"},
      {"create", "a/b.txt", "", "Invalid filename"},
      {"create", "a\\b.txt", "", "Invalid filename"},
      {"create", "..", "", "Access denied"},
      {"create", "link.txt", "", "Access denied"},
      {"create", "notes.md", "", "Only .txt files are allowed"},
      {"create", "notes.txt", "caf\xC3\xA9\r\n", ""},
      {"create", "notes.txt", "", "File already exists"},
      {"create", "UPPER.TXT", "", ""},
      {"read", "missing.txt", "", "File not found"},
      {"read", "big.txt", "", "File is too large for editor (max 1048576 bytes)"},
      {"read", "crlf.txt", "one\ntwo\nthree\n\xEF\xBF\xBD", ""},
      {"save", "missing.txt", "x", "File not found"},
      {"save", "notes.txt", std::string(1048577, 'x'), "Content is too large for editor (max 1048576 bytes)"},
      {"save", "notes.txt", std::string(1048576, 'x'), ""},
      {"save", "crlf.txt", "a\r\nb", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.name);
    std::string op = c.op;
    if (op == "create") {
      auto [ok, message] = manager->create_text_file(c.name, c.content);
      EXPECT_EQ(ok, c.error.empty());
      EXPECT_EQ(message, c.error.empty() ? "Text file created" : c.error);
    } else if (op == "read") {
      auto [text, message] = manager->read_text_file(c.name);
      EXPECT_EQ(message, c.error);
      // The marker text keeps a missing result apart from a file that is merely empty.
      EXPECT_EQ(text.value_or("<none>"), c.error.empty() ? c.content : "<none>");
    } else {
      auto [ok, message] = manager->save_text_file(c.name, c.content);
      EXPECT_EQ(ok, c.error.empty());
      EXPECT_EQ(message, c.error.empty() ? "Saved" : c.error);
    }
  }
  EXPECT_EQ(read_file(shared / "crlf.txt"), "a\r\nb");  // saved as sent
  EXPECT_EQ(fs::status(shared / "crlf.txt").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(shared / "notes.txt"), std::string(1048576, 'x'));
  // The refused create of link.txt must not have written through the link.
  EXPECT_EQ(read_file(root / "outside.txt"), "o");
  EXPECT_TRUE(fs::is_empty(shared / ".temp"));
  auto [text, message] = manager->read_text_file("UPPER.TXT");
  EXPECT_EQ(text, "");
}

TEST_F(SharedFolder, StagedFilesTakeFreeNamesWithoutOverwriting) {
  write_file(shared / "a.txt", "original");
  constexpr int N = 8;
  std::vector<std::string> names(N);
  std::vector<std::thread> threads;
  for (int i = 0; i < N; ++i) {
    // i is captured by value because the loop goes on changing it. Each thread writes only its own
    // element of names, which already has its full size, so no lock is needed.
    threads.emplace_back([&, i] {
      StagedFile file(shared / ".temp");
      file.write("upload " + std::to_string(i));
      names[i] = file.publish(shared, "a.txt");
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(N));
  for (int i = 0; i < N; ++i) {
    EXPECT_NE(names[i], "a.txt");
    // Matching each returned name with its sender's text shows that no thread replaced another's
    // file, which distinct names alone would not.
    EXPECT_EQ(read_file(shared / names[i]), "upload " + std::to_string(i));
  }
  EXPECT_EQ(read_file(shared / "a.txt"), "original");
  EXPECT_TRUE(fs::is_empty(shared / ".temp"));
}

TEST_F(SharedFolder, AbandonedStagedFileLeavesNothing) {
  {
    // The file goes out of scope without being published, and its destructor has to remove what
    // was written to the staging folder.
    StagedFile file(shared / ".temp");
    file.write("half");
  }
  EXPECT_TRUE(fs::is_empty(shared / ".temp"));
  EXPECT_TRUE(manager->get_uploaded_files().empty());
}

}  // namespace
}  // namespace tarnwell::store

namespace tarnwell::store {
namespace {

TEST(ListingJson, MatchesTheJsonWriterOfEveryOtherReply) {
  std::vector<ListedFile> files = {
      {"plain.txt", 3, "2024-01-02 03:04:05", "document"},
      {"caf\xC3\xA9 \"quoted\" back\\slash.jpg", 1536, "2024-01-02 03:04:06", "image"},
      {"tab\there\x01\x7F.bin", 0, "2024-01-02 03:04:07", "other"},
      {"emoji \xF0\x9F\x98\x80 \xD8\xB3.mp4", 5000000000ULL, "2024-01-02 03:04:08", "video"},
      {"broken \xFF\xC3 name", 1, "2024-01-02 03:04:09", "other"},
  };
  // Only one file has an entry; for the others the listing must write a count of 0.
  std::unordered_map<std::string, std::size_t> counts = {{"plain.txt", 2}};
  nlohmann::ordered_json expected = nlohmann::ordered_json::array();
  for (const auto& f : files) {
    auto record = UploadManager::listing_record(f);
    record["comment_count"] = f.name == "plain.txt" ? 2 : 0;
    expected.push_back(record);
  }
  // Compact output with non-ASCII characters escaped; the replace handler is needed because the
  // default one throws on the invalid bytes in the last name.
  std::string want = expected.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string got = listing_json(files, counts);
  // Invalid bytes: both give U+FFFD, one per bad sequence.
  EXPECT_EQ(got, want);
  EXPECT_EQ(listing_json({}, {}), "[]");
}

}  // namespace
}  // namespace tarnwell::store

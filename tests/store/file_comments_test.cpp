/*
 * Exercises the comment store through its free functions, which share one store for the whole
 * process. `load_file_comments` fills that store from a JSON file and ties it to the path, so it
 * has to run before the other calls, which take no path. Adding and deleting change the store and
 * its file together, and the tests look at both: through the getters and by reading the file.
 * Loading again shows what survives a restart.
 */
#include "store/file_comments.h"

#include <regex>

#include "store/store_fixture.h"

namespace tarnwell::store {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::read_file;
using testing::write_file;

class Comments : public testing::TempFolder {
 protected:
  // The base set-up has to come first because it provides `root`. Loading a file that does not
  // exist yet empties the store, which would otherwise still hold the previous test's comments.
  void SetUp() override {
    TempFolder::SetUp();
    file = root / "file_comments.json";
    load_file_comments(file);
  }
  fs::path file;
};

// The shared folder as these tests see it: every name but "gone.txt" is listed.
bool listed(std::string_view name) { return name != "gone.txt"; }

// Builds names whose byte and character counts differ: 128 times the two-byte `é` is 256 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST_F(Comments, AddChecksTextAndAuthor) {
  struct Case {
    std::string filename, text, author;
    std::string error;          // empty: added
    std::string stored_text, stored_author;
  };
  // Text is trimmed before it is measured, and measured in characters: the `é` row has 1001 bytes
  // but 1000 characters and passes. File names are measured in bytes, so 128 `é` are refused at
  // 256. A long author is cut to 120 instead of refused, and an empty one becomes `Unknown`.
  std::vector<Case> cases = {
      {"a.txt", "  hello  ", "", "", "hello", "Unknown"},
      {"a.txt", std::string(1000, 'x') + "  ", "me", "", std::string(1000, 'x'), "me"},
      {"a.txt", std::string(1001, 'x'), "me", "Comment is too long (max 1000 chars)", "", ""},
      {"a.txt", std::string(1000, 'x').replace(0, 1, "\xC3\xA9"), "me", "", "", "me"},  // 1000 characters
      {"a.txt", "   ", "me", "Filename and comment text are required", "", ""},
      {"", "text", "me", "Filename and comment text are required", "", ""},
      {"a.txt", "hi", std::string(150, 'w'), "", "hi", std::string(120, 'w')},
      {"a.txt", "hi", "  spaced  ", "", "hi", "spaced"},
      {std::string(255, 'n'), "hi", "me", "", "hi", "me"},
      {std::string(256, 'n'), "hi", "me", "Filename is too long (max 255 bytes)", "", ""},
      {repeat("\xC3\xA9", 128), "hi", "me", "Filename is too long (max 255 bytes)", "", ""},  // 128 characters
      {"gone.txt", "hi", "me", "File not found", "", ""},
      {"", "hi", "me", "Filename and comment text are required", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20) + " / " + c.author.substr(0, 20));
    // `result` is the stored comment on success and the error text on failure, so `ok` must be
    // checked before its fields are read.
    auto [ok, result] = add_comment_for_file(c.filename, c.text, c.author, listed);
    EXPECT_EQ(ok, c.error.empty());
    if (!ok) {
      EXPECT_EQ(result, c.error);
      continue;
    }
    // A random (version 4) UUID in hex without dashes: 12 + 1 + 3 + 1 + 15 = 32 digits, with the
    // version digit 4 and the variant digit 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(result["id"].get<std::string>(), std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")));
    // The `é` row leaves the expected text empty, which skips this check.
    if (!c.stored_text.empty()) {
      EXPECT_EQ(result["text"], c.stored_text);
    }
    EXPECT_EQ(result["author"], c.stored_author);
    EXPECT_TRUE(std::regex_match(result["created_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  }
  EXPECT_TRUE(get_comments_for_file("gone.txt").empty());
  auto list = get_comments_for_file("a.txt");
  // Rows 1, 2, 4, 7 and 8 were added to `a.txt`; the 255-byte name has its own list.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0]["text"], "hello");  // oldest first
  EXPECT_EQ(comment_counts()["a.txt"], 5u);
}

TEST_F(Comments, OneFileHoldsAThousand) {
  ordered_json full = ordered_json::array();
  // Writes 999 comments straight into the file, so one add reaches the limit of 1000 and the next
  // one is refused.
  for (std::size_t i = 0; i < MAX_COMMENTS_PER_FILE - 1; ++i)
    full.push_back({{"id", std::to_string(i)}, {"text", "c"}});
  write_file(file, ordered_json({{"a.txt", full}}).dump());
  load_file_comments(file);
  ASSERT_TRUE(add_comment_for_file("a.txt", "the last one", "me", listed).first);
  auto size_full = fs::file_size(file);
  auto [ok, result] = add_comment_for_file("a.txt", "one more", "me", listed);
  EXPECT_FALSE(ok);
  EXPECT_EQ(result, "Too many comments on this file (max 1000)");
  EXPECT_EQ(get_comments_for_file("a.txt").size(), MAX_COMMENTS_PER_FILE);
  // An unchanged size shows that the refused comment did not reach the file. The limit counts per
  // name, so `b.txt` still accepts one.
  EXPECT_EQ(fs::file_size(file), size_full);
  EXPECT_TRUE(add_comment_for_file("b.txt", "another file", "me", listed).first);
}

TEST_F(Comments, DeleteItemsAndWholeFiles) {
  auto [ok1, first] = add_comment_for_file("a.txt", "one", "x", listed);
  auto [ok2, second] = add_comment_for_file("a.txt", "two", "x", listed);
  add_comment_for_file("b.txt", "bee", "x", listed);
  std::string id1 = first["id"], id2 = second["id"];

  using Result = std::tuple<bool, std::string, std::size_t>;
  // The result holds success, message and number deleted. An empty name is reported first, then an
  // empty id list, a name without comments, and ids that match nothing. One matching id is enough
  // to succeed: `{id1, "nope"}` deletes 1 and ignores the other.
  EXPECT_EQ(delete_comment_items("", {id1}), Result(false, "filename is required", 0));
  EXPECT_EQ(delete_comment_items("a.txt", {}), Result(false, "No comment ids provided", 0));
  EXPECT_EQ(delete_comment_items("none.txt", {id1}), Result(false, "No comments found for this file", 0));
  EXPECT_EQ(delete_comment_items("a.txt", {"nope"}), Result(false, "Selected comments were not found", 0));
  EXPECT_EQ(delete_comment_items("a.txt", {id1, "nope"}), Result(true, "Deleted", 1));
  EXPECT_EQ(get_comments_for_file("a.txt").size(), 1u);
  EXPECT_EQ(delete_comment_items("a.txt", {id2}), Result(true, "Deleted", 1));
  // The last comment gone, the name's entry goes too.
  EXPECT_FALSE(ordered_json::parse(read_file(file)).contains("a.txt"));
  EXPECT_EQ(comment_counts().count("a.txt"), 0u);

  delete_comments_for_file("b.txt");
  EXPECT_TRUE(get_comments_for_file("b.txt").empty());
  // With the last name gone the file remains and holds an empty object.
  EXPECT_EQ(read_file(file), "{}");
}

TEST_F(Comments, SavedAsReadableUtf8AndLoadedBack) {
  add_comment_for_file("caf\xC3\xA9 \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85.txt", "\xF0\x9F\x91\x8D nice", "\xC3\xA9lise",
                       listed);
  std::string text = read_file(file);
  EXPECT_NE(text.find("caf\xC3\xA9 \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85.txt"), std::string::npos);
  EXPECT_NE(text.find("\xF0\x9F\x91\x8D nice"), std::string::npos);
  EXPECT_EQ(text.find("\\u"), std::string::npos);
  EXPECT_NE(text.find("\n  \""), std::string::npos);  // indent of 2

  // Reading the file back shows that the name and author survive on disk and not just in memory.
  load_file_comments(file);
  auto list = get_comments_for_file("caf\xC3\xA9 \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85.txt");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["author"], "\xC3\xA9lise");
}

TEST_F(Comments, LoadingKeepsWhatIsUsableAndGivesMissingIds) {
  // Two of the four entries in `a.txt` are usable: an empty text and a non-object are dropped,
  // while a missing or empty id is no reason to drop one. A value that is not a list gives no
  // comments, and an empty list gives no count.
  write_file(file, R"({
    "a.txt": [
      {"text": "kept", "author": "x", "created_at": "2024-01-01 00:00:00", "extra": 7},
      {"text": ""},
      "not an object",
      {"id": "", "text": "no id"}
    ],
    "b.txt": "not a list",
    "c.txt": []
  })");
  load_file_comments(file);
  auto list = get_comments_for_file("a.txt");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["extra"], 7);  // other fields survive
  std::string fresh = list[0]["id"];
  EXPECT_EQ(fresh.size(), 32u);
  EXPECT_EQ(list[1]["text"], "no id");
  EXPECT_TRUE(get_comments_for_file("b.txt").empty());
  EXPECT_EQ(comment_counts().count("c.txt"), 0u);
  // Nothing was written yet; the next start gives new ids again.
  EXPECT_EQ(read_file(file).find(fresh), std::string::npos);
  load_file_comments(file);
  EXPECT_NE(get_comments_for_file("a.txt")[0]["id"], fresh);
  // A change saves them, with the extra field.
  add_comment_for_file("a.txt", "more", "y", listed);
  EXPECT_NE(read_file(file).find("\"extra\": 7"), std::string::npos);
}

TEST_F(Comments, UnreadableFilesGiveAnEmptyStore) {
  // Broken JSON and valid JSON that is not an object are treated alike: the store is empty and
  // nothing is thrown.
  for (const char* content : {"{not json", "[1, 2]", "\"text\""}) {
    write_file(file, content);
    load_file_comments(file);
    EXPECT_TRUE(comment_counts().empty()) << content;
  }
  fs::remove(file);
  load_file_comments(file);
  EXPECT_TRUE(comment_counts().empty());
}

}  // namespace
}  // namespace tarnwell::store

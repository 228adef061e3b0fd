// Media kinds, stored names, the media URL rule, typing and aliases.
#include <regex>

#include "chat/chat_aliases.h"
#include "chat/chat_fixture.h"
#include "chat/chat_media_file.h"
#include "chat/chat_media_rules.h"
#include "chat/chat_typing.h"

namespace tarnwell::chat {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using store::testing::read_file;
using store::testing::write_file;

// Calls the chat rules directly, with no server. The first tests run tables of cases through plain
// functions, and the later ones work on real files in the fresh folder of ChatFolder or on a table
// in memory. What would vary from run to run is passed in: ChatTyping reads a clock variable the
// test moves, and ChatMediaWriter takes its name suffixes from a list. The alias tests go through
// the JSON file in both directions, writing it before a load and parsing it after changes.
TEST(ChatMediaKind, MimeTypeFirstThenExtension) {
  struct Case {
    std::string name, mime, kind;
  };
  // An audio, video or image MIME type wins over the extension, whatever its case or outer spaces,
  // so x.png sent as " AUDIO/webm " is audio. Other types leave it to the extension after the last
  // dot of the last path part: clip.ogg is video, voice.oga audio and a.tar.flac audio.
  std::vector<Case> cases = {
      {"x.bin", "audio/ogg", "audio"},
      {"x.png", " AUDIO/webm ", "audio"},
      {"x.mp3", "video/mp4", "video"},
      {"x", "image/heic", "image"},
      {"clip.ogg", "application/octet-stream", "video"},
      {"voice.oga", "application/octet-stream", "audio"},
      {"PHOTO.JPEG", "", "image"},
      {"a.svg", "text/plain", "image"},
      {"dir/a.b/c.M4V", "", "video"},
      {"dir\\x.opus", "", "audio"},
      {"notes.txt", "text/plain", "file"},
      {".png", "", "file"},     // a leading dot is no extension
      {"..png", "", "file"},
      {"a.tar.flac", "", "audio"},
      {"noext", "", "file"},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_chat_media_kind(c.name, c.mime), c.kind) << c.name << " " << c.mime;
}

TEST(ChatMediaNames, StoredNameAndUrl) {
  struct Case {
    std::string client, stored, url;
  };
  // The client's folders are dropped at either kind of slash, the suffix goes before the
  // extension, and the extension is lowercased: C:\Users\me\a.b.TXT becomes a.b_3f9a0c12be.txt.
  // Names such as .bashrc and ".." have no extension, so the suffix ends them, which also turns
  // ".." into an ordinary file name. In the URL each UTF-8 byte outside ASCII is escaped, giving
  // six escapes for the three Arabic letters.
  std::vector<Case> cases = {
      {"Holiday Photo.JPG", "Holiday Photo_3f9a0c12be.jpg", "/chat-media/Holiday%20Photo_3f9a0c12be.jpg"},
      {"report.PDF", "report_3f9a0c12be.pdf", "/chat-media/report_3f9a0c12be.pdf"},
      {"C:\\Users\\me\\a.b.TXT", "a.b_3f9a0c12be.txt", "/chat-media/a.b_3f9a0c12be.txt"},
      {"../../etc/passwd", "passwd_3f9a0c12be", "/chat-media/passwd_3f9a0c12be"},
      {".bashrc", ".bashrc_3f9a0c12be", "/chat-media/.bashrc_3f9a0c12be"},
      {"..", ".._3f9a0c12be", "/chat-media/.._3f9a0c12be"},
      {"صوت.webm", "صوت_3f9a0c12be.webm", "/chat-media/%D8%B5%D9%88%D8%AA_3f9a0c12be.webm"},
  };
  for (const auto& c : cases) {
    std::string stored = stored_media_name(c.client, "3f9a0c12be");
    EXPECT_EQ(stored, c.stored) << c.client;
    EXPECT_EQ(chat_media_url(stored), c.url);
    // The builder and the checker must agree, or a URL the code made itself would be refused.
    EXPECT_TRUE(is_chat_media_url(chat_media_url(stored)));
  }
}

TEST(ChatMediaNames, UrlRule) {
  struct Case {
    std::string url;
    bool ok;
  };
  // The prefix must match in case and start the URL, with at least one character after it. Spaces,
  // backslashes and queries are refused as they stand; other characters must arrive
  // percent-encoded.
  std::vector<Case> cases = {
      {"/chat-media/a_1.png", true},     {"/chat-media/%D8%B5.webm", true}, {"/chat-media/a~b-c.d", true},
      {"/chat-media/", false},           {"chat-media/a.png", false},       {"https://x.example/chat-media/a", false},
      {"javascript:alert(1)", false},    {"/chat-media/../x", false},       {"/chat-media/a b.png", false},
      {"/chat-media/a?x=1", false},      {"/chat-media/a\\b", false},       {"/CHAT-MEDIA/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_chat_media_url(c.url), c.ok) << c.url;
}

TEST(ChatMediaNames, SizeAsWholeNumber) {
  struct Case {
    json value;
    long long size;  // -1: refused
  };
  // Fractions are cut toward zero, so 12.9 gives 12 and -3.5 gives -3, and negative sizes pass.
  // Text must be a whole number once trimmed, so "12.5" is refused although the number 12.9 is
  // not. 1e300 does not fit a long long and throws instead of being converted.
  std::vector<Case> cases = {
      {nullptr, 0}, {false, 0}, {"", 0}, {0, 0}, {12, 12}, {12.9, 12}, {-3.5, -3}, {"  77 ", 77},
      {"12.5", -1}, {"x", -1},  {json::array({1}), -1},   {json::object({{"a", 1}}), -1}, {1e300, -1},
  };
  for (const auto& c : cases) {
    if (c.size == -1)
      EXPECT_THROW(json_as_size(c.value), std::invalid_argument) << c.value.dump();
    else
      EXPECT_EQ(json_as_size(c.value), c.size) << c.value.dump();
  }
}

class ChatMediaSave : public testing::ChatFolder {};

TEST_F(ChatMediaSave, SavesUnderAFreshNameAndReportsTheUpload) {
  auto r = save_chat_media_file(media_dir, "some/dir/report.PDF", "  Application/PDF ", "%PDF-1.4");
  EXPECT_TRUE(std::regex_match(r.name, std::regex("report_[0-9a-f]{10}\\.pdf"))) << r.name;
  EXPECT_EQ(r.original_name, "report.PDF");
  EXPECT_EQ(r.url, "/chat-media/" + r.name);
  EXPECT_EQ(r.mime_type, "application/pdf");
  EXPECT_EQ(r.size, 8u);
  EXPECT_EQ(r.media_type, "file");
  EXPECT_EQ(read_file(media_dir / r.name), "%PDF-1.4");
  // An empty MIME type is filled in from the file name.
  EXPECT_EQ(save_chat_media_file(media_dir, "notes.txt", "", "hi").mime_type, "text/plain");
  EXPECT_EQ(save_chat_media_file(media_dir, "clip.ogg", "application/octet-stream", "o").media_type, "video");
}

TEST_F(ChatMediaSave, ATakenNameIsNeverOverwritten) {
  fs::create_directories(media_dir);
  write_file(media_dir / "a_aaaaaaaaaa.png", "older file");
  // The first two draws give the name already on disk and the third a free one, so the writer must
  // keep drawing until nothing is overwritten. A fourth draw would make at() throw.
  std::vector<std::string> draws = {"aaaaaaaaaa", "aaaaaaaaaa", "bbbbbbbbbb"};
  std::size_t next = 0;
  // The lambda holds draws and next by reference, so both must outlive the writer.
  ChatMediaWriter writer(media_dir, "a.png", "image/png", [&] { return draws.at(next++); });
  writer.write("new");
  auto r = writer.finish();
  EXPECT_EQ(r.name, "a_bbbbbbbbbb.png");
  EXPECT_EQ(read_file(media_dir / "a_aaaaaaaaaa.png"), "older file");
  EXPECT_EQ(read_file(media_dir / "a_bbbbbbbbbb.png"), "new");
}

TEST_F(ChatMediaSave, NamesThatCannotBeStored) {
  struct Case {
    std::string name, error_part;
  };
  // The length of 7 is needed for the NUL case: without it the string would end at the NUL and
  // become the valid name "a".
  std::vector<Case> cases = {
      {"", "No file selected"},
      {"dir/", "No file selected"},
      {"a\\", "No file selected"},
      {std::string("a\0b.png", 7), "NUL"},
      {std::string(300, 'n') + ".png", "File name too long"},
  };
  for (const auto& c : cases) {
    try {
      save_chat_media_file(media_dir, c.name, "image/png", "data");
      ADD_FAILURE() << "saved " << c.name;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos) << e.what();
    }
  }
  std::size_t files = 0;
  // A refused save need not have created the folder, and iterating over an absent one would throw.
  if (fs::exists(media_dir))
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(media_dir)) ++files;
  EXPECT_EQ(files, 0u) << "a refused save leaves nothing";
}

TEST(ChatTypingTable, ActiveForSixSecondsInclusive) {
  double now = 1000;
  // The clock captures now by reference, so assigning to now moves the table's time.
  ChatTyping typing([&] { return now; });
  typing.update_chat_typing("a", "me", true);
  typing.update_chat_typing("b", "me", true);
  typing.update_chat_typing("c", "other", true);
  typing.update_chat_typing("", "me", true);
  typing.update_chat_typing("d", "  ", true);
  using V = std::vector<std::string>;
  EXPECT_EQ(typing.get_typing_senders_for("me"), (V{"a", "b"}));
  EXPECT_EQ(typing.get_typing_senders_for(""), V{});
  now = 1003;
  typing.update_chat_typing("a", "me", true);  // renewed, keeps its place
  now = 1006;
  EXPECT_EQ(typing.get_typing_senders_for("me"), (V{"a", "b"})) << "exactly 6 seconds still counts";
  now = 1006.5;
  // b last signalled at 1000 and is 6.5 seconds old here, while a was renewed at 1003 and is only
  // 3.5 seconds old.
  EXPECT_EQ(typing.get_typing_senders_for("me"), (V{"a"}));
  typing.update_chat_typing("a", "me", false);
  EXPECT_EQ(typing.get_typing_senders_for("me"), V{});
  EXPECT_EQ(typing.get_typing_senders_for("other"), V{}) << "stale entries went on the first walk";
}

TEST(ChatTypingTable, BoundedInKeysAndEntries) {
  double now = 1000;
  ChatTyping typing([&] { return now; });
  using V = std::vector<std::string>;
  // The limit counts bytes and is inclusive. It holds for sender and recipient alike, and an
  // oversized signal is dropped without an error.
  const std::string longest(MAX_FINGERPRINT_BYTES, 't'), too_long(MAX_FINGERPRINT_BYTES + 1, 't');
  typing.update_chat_typing("a", longest, true);
  typing.update_chat_typing("a", too_long, true);
  typing.update_chat_typing(too_long, "me", true);
  EXPECT_EQ(typing.get_typing_senders_for(longest), V{"a"});
  EXPECT_EQ(typing.get_typing_senders_for(too_long), V{});
  EXPECT_EQ(typing.get_typing_senders_for("me"), V{});
  // Clears the one live entry, so the loop below fills the table from empty.
  typing.update_chat_typing("a", longest, false);

  // A full table: a new signal takes the place of the oldest one.
  V senders;
  for (std::size_t i = 0; i < MAX_TYPING_ENTRIES; ++i) {
    senders.push_back("s" + std::to_string(i));
    typing.update_chat_typing(senders.back(), "me", true);
    // A separate time for each entry makes s0 the one oldest. The whole fill must stay within six
    // seconds, so a much larger MAX_TYPING_ENTRIES would need a smaller step.
    now += 0.001;
  }
  EXPECT_EQ(typing.get_typing_senders_for("me"), senders);
  typing.update_chat_typing("newcomer", "me", true);
  senders.erase(senders.begin());
  senders.push_back("newcomer");
  EXPECT_EQ(typing.get_typing_senders_for("me"), senders);

  // A new signal sweeps what went stale first: seen from a clock set back,
  // nothing of the old table is left.
  now += 7;
  typing.update_chat_typing("late", "other", true);
  // Back at this time the old entries would count as active again, so an empty list proves they
  // were removed and not just filtered out.
  now -= 7;
  EXPECT_EQ(typing.get_typing_senders_for("me"), V{});
}

class ChatAliasTable : public testing::ChatFolder {};

TEST_F(ChatAliasTable, SetRefusesInOrderAndClears) {
  ChatAliases aliases;
  aliases.load(aliases_file);
  struct Case {
    std::string owner, partner, alias, error, stored;
  };
  std::string eighty(80, 'x');
  // The refusals come in a fixed order: the blank partner is reported although its alias of 100
  // characters is too long as well. Trimming comes before the other checks, so " a " equals the
  // owner a, and 80 characters between spaces still fit.
  std::vector<Case> cases = {
      {"", "b", "x", "Owner and partner are required", ""},
      {"a", " ", std::string(100, 'x'), "Owner and partner are required", ""},
      {"a", " a ", "x", "Cannot set alias for yourself", ""},
      {"a", "b", eighty + "y", "Alias is too long (max 80 chars)", ""},
      {"a", "b", "  " + eighty + "  ", "", eighty},
      {"a", "b", "  Bee ", "", "Bee"},
      {"a", "c", "Cee", "", "Cee"},
  };
  // The rows share one table and run in order: Bee replaces the 80 characters stored before it,
  // and Cee stays for the clearing below.
  for (const auto& c : cases) {
    auto r = aliases.set_chat_alias(c.owner, c.partner, c.alias);
    EXPECT_EQ(r.error, c.error) << c.owner << "/" << c.partner;
    if (r.ok) {
      EXPECT_EQ(r.value, c.stored);
    }
  }
  EXPECT_EQ(aliases.get_chat_alias("a", "b"), "Bee");
  EXPECT_EQ(aliases.get_chat_alias("b", "a"), "") << "aliases are private to their owner";
  EXPECT_EQ(aliases.get_chat_alias("", "b"), "");
  // A blank alias is no error; it removes the entry and reports an empty value.
  EXPECT_EQ(aliases.set_chat_alias("a", "b", "   ").value, "");
  EXPECT_EQ(aliases.get_chat_alias("a", "b"), "");
  aliases.set_chat_alias("a", "c", "");
  EXPECT_EQ(ordered_json::parse(read_file(aliases_file)), ordered_json::object()) << "an empty owner goes";
}

TEST_F(ChatAliasTable, NewAliasesStopAtTheCapsWhileChangesGoOn) {
  // A table one short of both caps, as a file: owner "a" names one partner
  // fewer than it may, and the others fill the rest of the table.
  auto partner = [](std::size_t i) { return "p" + std::to_string(i); };
  ordered_json table;
  for (std::size_t i = 0; i + 1 < MAX_ALIASES_PER_OWNER; ++i) table["a"][partner(i)] = "x";
  // The first loop gives "a" one alias fewer than its cap. This one carries on from that index up
  // to one below MAX_ALIASES, leaving a single place in the table. Dividing the index keeps each
  // further owner within its own cap: at 256 per owner, p255 goes to o0 and p256 to p511 go to o1.
  for (std::size_t i = MAX_ALIASES_PER_OWNER - 1; i + 1 < MAX_ALIASES; ++i)
    table["o" + std::to_string(i / MAX_ALIASES_PER_OWNER)][partner(i)] = "x";
  write_file(aliases_file, table.dump());
  ChatAliases aliases;
  aliases.load(aliases_file);

  // This alias fills both caps at once. The next call by "a" then reports the owner's cap, so that
  // one is checked first, and "b", with no aliases yet, meets the cap of the whole table.
  EXPECT_TRUE(aliases.set_chat_alias("a", "last", "x").ok);
  EXPECT_EQ(aliases.set_chat_alias("a", "one more", "x").error, "Too many aliases (max 256)");
  EXPECT_EQ(aliases.set_chat_alias("b", "c", "x").error, "Too many aliases on this server");
  EXPECT_TRUE(aliases.set_chat_alias("a", partner(0), "renamed").ok) << "a partner named already is renamed";
  EXPECT_TRUE(aliases.set_chat_alias("a", partner(1), "").ok);
  EXPECT_TRUE(aliases.set_chat_alias("a", "one more", "x").ok) << "a cleared alias makes room";
  // The place freed just before was taken again by "one more", so another alias has to go before
  // "b" can add one.
  aliases.set_chat_alias("a", partner(2), "");
  EXPECT_TRUE(aliases.set_chat_alias("b", "c", "x").ok);
  EXPECT_EQ(aliases.get_chat_alias("a", partner(0)), "renamed");
}

TEST_F(ChatAliasTable, LoadKeepsUsableAliasesCut) {
  // Owners, partners and aliases are trimmed on load, and an alias that is too long is cut to 80
  // characters, where set_chat_alias would refuse it. Entries with a blank partner, a blank alias
  // or a value that isn't text are dropped, which leaves b and e for owner a.
  write_file(aliases_file, R"({
    " a ": {" b ": "  )" + std::string(90, 'z') + R"(  ", "": "no partner", "c": "  ", "d": 5, "e": "Ee"},
    "x": "not an object",
    "y": {"z": ""},
    "": {"q": "no owner"}
  })");
  ChatAliases aliases;
  aliases.load(aliases_file);
  EXPECT_EQ(aliases.get_chat_alias("a", "b"), std::string(80, 'z'));
  EXPECT_EQ(aliases.get_chat_alias("a", "e"), "Ee");
  EXPECT_EQ(aliases.aliases_of("a").size(), 2u);
  EXPECT_TRUE(aliases.aliases_of("y").empty());
  // Loading replaces what was in memory even when the file is unusable, so the aliases loaded
  // above must be gone after the first round. "[1, 2]" is valid JSON but not an object, and it
  // counts as unusable too.
  for (const char* bad : {"[1, 2]", "{\"a\": ", "nonsense"}) {
    write_file(aliases_file, bad);
    aliases.load(aliases_file);
    EXPECT_TRUE(aliases.aliases_of("a").empty()) << bad;
  }
}

}  // namespace
}  // namespace tarnwell::chat

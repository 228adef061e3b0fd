// The message store: its refusals in order, limits, receipts, the cap, edits,
// forwards, deletions, the wipe, and what survives a reload.
#include "chat/chat_store.h"

#include <regex>

#include "chat/chat_fixture.h"

namespace tarnwell::chat {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using store::testing::read_file;
using store::testing::write_file;

// Participants are written as an address, a pipe and an identifier. The length cases below count
// the whole string, so the address and the pipe use up part of the 128 bytes.
constexpr const char* A = "192.168.1.20|0123456789abcdef";
constexpr const char* B = "192.168.1.21|fedcba9876543210";
constexpr const char* C = "192.168.1.22|00112233aabbccdd";

// Repeats the unit n times, so n counts units and not bytes: 2000 copies of a four-byte emoji make
// a string of 8000 bytes. This is what lets the cases tell a limit in characters from a limit in
// bytes.
std::string chars(std::size_t n, const std::string& unit = "x") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Already has the form the store keeps: all five fields present, nothing to trim, the size a whole
// number. Tests can therefore compare a stored record with it directly.
json good_media() {
  return {{"url", "/chat-media/a_0123456789.png"}, {"name", "a_0123456789.png"}, {"media_type", "image"},
          {"mime_type", "image/png"}, {"size", 12}};
}

// Takes the media by value, so each case changes its own copy. The key is replaced if present and
// added if not.
json with(json media, const char* key, const std::string& value) {
  media[key] = value;
  return media;
}

// Opens a fresh store for each test. The tests move the clock by hand through now and expect
// timestamps to equal it exactly, so no test has to wait for time to pass.
class ChatStoreTest : public testing::ChatFolder {
 protected:
  void SetUp() override {
    // GoogleTest calls only the most derived SetUp, so the base one has to be called here, before
    // the store is opened.
    ChatFolder::SetUp();
    chat = open_store();
  }
  // Adds a plain text message that must be accepted, then moves the clock on by one. Consecutive
  // messages thus get distinct timestamps, and after the call now is one later than the timestamp
  // of the returned message. It uses EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  ChatMessage send(const char* from, const char* to, const std::string& text) {
    auto r = chat->add_chat_message(from, to, text);
    EXPECT_TRUE(r.ok) << r.error;
    now += 1;
    return r.value;
  }
  // A test that writes the messages file itself replaces this store with a new one, because the
  // records are taken from the file when a store is opened.
  std::unique_ptr<ChatStore> chat;
};

// All cases run against one store, so accepted messages pile up. Comparing their number with the
// records in the file at the end shows that no refusal left anything behind.
TEST_F(ChatStoreTest, AddRefusesInOrderAndCountsCodePoints) {
  struct Case {
    std::string from, to, text;
    json media;
    std::string error;  // empty: added
  };
  std::vector<Case> cases = {
      {"", "", "", nullptr, "Sender and receiver are required"},
      {"   ", B, "hi", nullptr, "Sender and receiver are required"},
      {A, " \t ", "hi", nullptr, "Sender and receiver are required"},
      {A, std::string("  ") + A + " ", "", nullptr, "Cannot send message to yourself"},
      {A, B, "   ", nullptr, "Message cannot be empty"},
      {A, B, chars(2001), nullptr, "Message is too long (max 2000 chars)"},
      {A, B, chars(2001), good_media(), "Message is too long (max 2000 chars)"},
      {A, B, chars(2000), nullptr, ""},
      {A, B, chars(2000, "\xD9\x85"), nullptr, ""},           // 2000 two-byte characters
      {A, B, chars(2000, "\xF0\x9F\x98\x80"), nullptr, ""},   // 2000 emoji, 8000 bytes
      {A, B, chars(2001, "\xD9\x85"), nullptr, "Message is too long (max 2000 chars)"},
      {A, B, "  " + chars(2000) + "  ", nullptr, ""},         // trimmed first
      {A, B, "", good_media(), ""},
      {A, B, "", json{{"url", "https://evil.example/x.png"}}, "Message cannot be empty"},
      {A, B, "", json{{"url", "javascript:alert(1)"}}, "Message cannot be empty"},
      {A, B, "", json{{"url", "/chat-media/../chat_messages.json"}}, "Message cannot be empty"},
      {A, B, "", json{{"url", "/chat-media/"}}, "Message cannot be empty"},
      {A, B, "", json("not an object"), "Message cannot be empty"},
      // Fields no browser sends are refused, not stored.
      {A, "10.0.0.1|" + chars(119), "hi", nullptr, ""},  // 128 bytes
      {A, "10.0.0.1|" + chars(120), "hi", nullptr, "Fingerprint is too long (max 128 bytes)"},
      {"10.0.0.1|" + chars(120), B, "hi", nullptr, "Fingerprint is too long (max 128 bytes)"},
      {A, B, "", with(good_media(), "url", "/chat-media/" + chars(1012)), ""},  // 1024 bytes
      {A, B, "", with(good_media(), "url", "/chat-media/" + chars(1013)), "Media URL is too long (max 1024 bytes)"},
      {A, B, "hi", with(good_media(), "media_type", chars(32)), ""},
      {A, B, "hi", with(good_media(), "media_type", chars(33)), "Media type is too long (max 32 bytes)"},
      {A, B, "hi", with(good_media(), "mime_type", "audio/webm;codecs=" + chars(237)), ""},  // 255 bytes
      {A, B, "hi", with(good_media(), "mime_type", "audio/webm;codecs=" + chars(238)),
       "MIME type is too long (max 255 bytes)"},
  };
  std::size_t added = 0;
  for (const auto& c : cases) {
    // Only the start of the text goes into the trace, since some cases carry thousands of bytes.
    SCOPED_TRACE(c.from + " -> " + c.to + " : " + c.text.substr(0, 12));
    auto r = chat->add_chat_message(c.from, c.to, c.text, c.media);
    EXPECT_EQ(r.ok, c.error.empty());
    // Checked for accepted cases too: a successful result must have an empty error.
    EXPECT_EQ(r.error, c.error);
    if (r.ok) ++added;
  }
  EXPECT_EQ(file_json().size(), added);
}

// Blanks are put around the sender and the text to show that the trimmed values are the ones
// stored. The message is added directly and not through send, which would move the clock before
// the timestamp is compared with now.
TEST_F(ChatStoreTest, NewRecordHasItsFields) {
  auto r = chat->add_chat_message(" " + std::string(A) + " ", B, "  hello  ", good_media());
  ASSERT_TRUE(r.ok);
  json record = to_json(r.value);
  EXPECT_TRUE(std::regex_match(record["id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(record["from_fingerprint"], A);
  EXPECT_EQ(record["text"], "hello");
  EXPECT_EQ(record["timestamp"], now);
  // Only the shape of the readable time is checked, so the test does not depend on the time zone
  // or the actual date.
  EXPECT_TRUE(std::regex_match(record["sent_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_EQ(record["media"], good_media());
  // Optional fields are left out of a new record instead of being written as null. A record read
  // back from the file differs here: it carries forwarded and forward_source_id with default
  // values.
  for (const char* absent : {"forwarded", "forward_source_id", "delivered_at", "read_at", "edited"})
    EXPECT_FALSE(record.contains(absent)) << absent;
}

// The stored media holds five known fields and nothing else the sender put in. Strings are
// trimmed, the name is cut at 255, and a missing or blank media type becomes "file". Sizes become
// whole numbers: 12.9 gives 12, "34" gives 34 and null gives 0, but the string "12.5" is refused.
TEST_F(ChatStoreTest, MediaIsRebuiltFromWhatTheBrowserSends) {
  struct Case {
    json media;
    json stored;  // null: refused as internal error
  };
  std::vector<Case> cases = {
      {{{"url", " /chat-media/x_1.png "}, {"name", "  " + chars(300) + " "}, {"size", 12.9}, {"extra", 1}},
       {{"url", "/chat-media/x_1.png"}, {"name", chars(255)}, {"media_type", "file"}, {"mime_type", ""}, {"size", 12}}},
      {{{"url", "/chat-media/x_1.png"}, {"media_type", "  "}, {"size", "34"}},
       {{"url", "/chat-media/x_1.png"}, {"name", ""}, {"media_type", "file"}, {"mime_type", ""}, {"size", 34}}},
      {{{"url", "/chat-media/x_1.png"}, {"media_type", "audio"}, {"mime_type", " audio/webm "}, {"size", nullptr}},
       {{"url", "/chat-media/x_1.png"}, {"name", ""}, {"media_type", "audio"}, {"mime_type", "audio/webm"}, {"size", 0}}},
      {{{"url", "/chat-media/x_1.png"}, {"size", "12.5"}}, nullptr},
      {{{"url", "/chat-media/x_1.png"}, {"size", "x"}}, nullptr},
      {{{"url", "/chat-media/x_1.png"}, {"size", json::array({1})}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.media.dump());
    // A limit of 0 asks for the whole conversation, so the count is not held down by the default
    // limit.
    std::size_t before = chat->get_chat_conversation(A, B, 0).size();
    if (c.stored.is_null()) {
      // A size that cannot be converted is raised as an exception and not returned as an error
      // result, so callers have to handle both ways of failing. The unchanged count shows that the
      // exception comes before the message joins the list.
      EXPECT_THROW(chat->add_chat_message(A, B, "t", c.media), std::invalid_argument);
      EXPECT_EQ(chat->get_chat_conversation(A, B, 0).size(), before);
      continue;
    }
    auto r = chat->add_chat_message(A, B, "t", c.media);
    ASSERT_TRUE(r.ok);
    // Converting to plain json makes the comparison independent of the order in which the fields
    // are written.
    EXPECT_EQ(json(to_json(*r.value.media)), c.stored);
  }
}

// The file is filled directly up to the cap, so a single add is enough to cross it. With m0 to
// m4999 loaded, adding m5000 pushes out m0: the first saved record is then m1 and the last, at
// index 4999, is m5000.
TEST_F(ChatStoreTest, TheNewest5000Stay) {
  json file = json::array();
  for (int i = 0; i < 5000; ++i)
    file.push_back({{"id", "m" + std::to_string(i)}, {"from_fingerprint", A}, {"to_fingerprint", B},
                    {"text", "m" + std::to_string(i)}, {"timestamp", i}});
  write_file(messages_file, file.dump());
  // The store from SetUp was opened before this file was written, so a new one is needed to load
  // the records.
  chat = open_store();
  ASSERT_TRUE(chat->add_chat_message(B, A, "m5000").ok);
  auto saved = file_json();
  ASSERT_EQ(saved.size(), 5000u);
  EXPECT_EQ(saved[0]["text"], "m1");
  EXPECT_EQ(saved[4999]["text"], "m5000");
  // Limit 0 returns all 5000, while leaving the limit out returns 200. The cap on what is stored
  // and the limit on what is returned are separate.
  EXPECT_EQ(chat->get_chat_conversation(A, B, 0).size(), 5000u);
  EXPECT_EQ(chat->get_chat_conversation(A, B).size(), 200u) << "the default limit";
}

// The order of the two participants does not matter, and messages with a third one stay out. A
// limit takes from the newest end but keeps the order: of one, two, three, a limit of 2 gives two,
// three.
TEST_F(ChatStoreTest, ConversationBothWaysOldestFirstNewestKept) {
  send(A, B, "one");
  send(B, A, "two");
  send(A, C, "elsewhere");
  send(A, B, "three");
  auto texts = [](const std::vector<ChatMessage>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.text);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(texts(chat->get_chat_conversation(A, B)), (V{"one", "two", "three"}));
  EXPECT_EQ(texts(chat->get_chat_conversation(B, A, 2)), (V{"two", "three"}));
  // A missing participant gives an empty list, not an error.
  EXPECT_EQ(texts(chat->get_chat_conversation("", B)), V{});
  EXPECT_EQ(texts(chat->get_chat_conversation(B, C)), V{});
}

// The first argument is the viewer, and only messages sent to the viewer by the other participant
// are marked. The result says whether anything changed, so a repeated call returns false and
// leaves the first time in place.
TEST_F(ChatStoreTest, ReceiptsAreSetOnceOnTheViewersIncomingOnly) {
  auto to_b = send(A, B, "to b");
  auto to_a = send(B, A, "to a");
  // The clock has already moved past both sends, so this value differs from the timestamps of the
  // messages and can only come from the delivery.
  double first = now;
  // A viewer paired with themselves, or an empty viewer, marks nothing and returns false.
  EXPECT_FALSE(chat->mark_conversation_delivered(B, B));
  EXPECT_FALSE(chat->mark_conversation_delivered("", A));
  EXPECT_TRUE(chat->mark_conversation_delivered(B, A));
  now += 10;
  EXPECT_FALSE(chat->mark_conversation_delivered(B, A)) << "already delivered";
  auto list = chat->get_chat_conversation(A, B);
  EXPECT_EQ(list[0].delivered_at, first);
  EXPECT_FALSE(list[1].delivered_at) << "the viewer's own message is untouched";

  // Both reads happen at this one time but start from different states. The message to B was
  // delivered earlier, so it keeps first and gains only read_at. The message to A has no receipt
  // yet, so it gets this time in both fields.
  double read_time = now;
  EXPECT_TRUE(chat->mark_conversation_read(A, B));  // fills delivered_at too
  EXPECT_TRUE(chat->mark_conversation_read(B, A));
  now += 5;
  EXPECT_FALSE(chat->mark_conversation_read(A, B));
  list = chat->get_chat_conversation(A, B);
  EXPECT_EQ(list[0].read_at, read_time);
  EXPECT_EQ(list[0].delivered_at, first);
  EXPECT_EQ(list[1].read_at, read_time);
  EXPECT_EQ(list[1].delivered_at, read_time);

  // The edit comes after both receipts are set, so a rebuilt record that lost them would show up
  // here.
  ASSERT_TRUE(chat->edit_chat_message(to_b.id, A, "edited").ok);
  auto edited = chat->get_chat_conversation(A, B)[0];
  EXPECT_EQ(edited.read_at, read_time) << "edits keep receipts";
  EXPECT_EQ(edited.delivered_at, first);
  (void)to_a;
}

// The cases share one message and depend on their order: the fifth deletes it, so the sixth finds
// the same ID gone. An ID made of blanks counts as missing, while a padded one is trimmed and
// still matches.
TEST_F(ChatStoreTest, DeleteRefusesInOrder) {
  auto mine = send(A, B, "mine");
  struct Case {
    std::string id, requester, error;
  };
  std::vector<Case> cases = {
      {"  ", A, "Message ID is required"},
      {mine.id, " ", "Requester is required"},
      {"nope", A, "Message not found"},
      {mine.id, B, "You can only delete your own messages"},
      {" " + mine.id + " ", A, ""},
      {mine.id, A, "Message not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " by " + c.requester);
    auto r = chat->delete_chat_message(c.id, c.requester);
    EXPECT_EQ(r.error, c.error);
    if (r.ok) {
      EXPECT_EQ(r.value, "Deleted");
    }
  }
  EXPECT_EQ(file_json().size(), 0u);
}

// The missing ID is reported before the overlong text, and the overlong text before the unknown
// ID. Whether an empty text is allowed depends on the message found, so that check can only follow
// the lookup: it is refused for plain text and accepted where media remains.
TEST_F(ChatStoreTest, EditRefusesInOrder) {
  auto text_only = send(A, B, "words");
  auto with_media = chat->add_chat_message(A, B, "caption", good_media()).value;
  struct Case {
    std::string id, requester, text, error;
  };
  std::vector<Case> cases = {
      {"", A, chars(2001), "Message ID is required"},
      {text_only.id, "", "x", "Requester is required"},
      {"missing", A, chars(2001), "Message is too long (max 2000 chars)"},  // length before lookup
      {"missing", A, "x", "Message not found"},
      {text_only.id, B, "x", "You can only edit your own messages"},
      {text_only.id, A, "   ", "Message text cannot be empty for non-media message"},
      {with_media.id, A, "   ", ""},
      {text_only.id, A, chars(2000), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " / " + c.text.substr(0, 10));
    // The raw file is compared, so even a save that rewrote the same records in another form would
    // be noticed.
    auto before = read_file(messages_file);
    auto r = chat->edit_chat_message(c.id, c.requester, c.text);
    EXPECT_EQ(r.error, c.error);
    if (!r.ok) {
      EXPECT_EQ(read_file(messages_file), before) << "a refusal changes nothing";
    }
  }
  // Moving the clock separates the time of the edit from the time of sending. The edit must record
  // the new time and leave timestamp and sent_at as they were.
  now += 7;
  auto r = chat->edit_chat_message(text_only.id, A, "  again ");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value.text, "again");
  EXPECT_EQ(r.value.edited, true);
  EXPECT_EQ(r.value.edited_timestamp, now);
  EXPECT_EQ(r.value.timestamp, text_only.timestamp);
  EXPECT_EQ(r.value.sent_at, text_only.sent_at);
  EXPECT_TRUE(r.value.edited_at);
}

// Each row passes the checks of the rows before it and fails the next one. Being in the
// conversation is what counts: A may forward the source as its receiver, but not a message between
// B and C.
TEST_F(ChatStoreTest, ForwardRefusesInOrderAndMakesAnOrdinaryMessage) {
  auto source = chat->add_chat_message(B, A, "  look  ", good_media()).value;
  auto other = send(B, C, "not for a");
  struct Case {
    std::string id, requester, recipient, error;
  };
  std::vector<Case> cases = {
      {"", A, C, "Message ID is required"},
      {source.id, "", C, "Requester is required"},
      {source.id, A, " ", "Recipient is required"},
      {source.id, A, A, "Cannot forward to yourself"},
      {"nope", A, C, "Message not found"},
      {other.id, A, B, "You can only forward messages from your chats"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(chat->forward_chat_message(c.id, c.requester, c.recipient).error, c.error);
  }
  // The source gets its receipts before it is forwarded. Without this, the empty receipts checked
  // on the copy would prove nothing, as the source would have none to pass on.
  ASSERT_TRUE(chat->mark_conversation_read(A, B));
  now += 3;
  auto r = chat->forward_chat_message(source.id, A, C);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.from_fingerprint, A) << "the forwarder is the sender";
  EXPECT_EQ(r.value.to_fingerprint, C);
  EXPECT_EQ(r.value.text, "look");
  EXPECT_EQ(r.value.forwarded, true);
  EXPECT_EQ(r.value.forward_source_id, source.id);
  EXPECT_NE(r.value.id, source.id);
  EXPECT_EQ(r.value.timestamp, now);
  EXPECT_FALSE(r.value.delivered_at);
  EXPECT_FALSE(r.value.read_at);
  EXPECT_EQ(json(to_json(*r.value.media)), good_media());
}

// Editing the caption away leaves a message with media and an empty text. Forwarding must accept
// it as it stands, and B may do so as the receiver.
TEST_F(ChatStoreTest, MediaAloneIsForwarded) {
  auto source = chat->add_chat_message(A, B, "caption", good_media()).value;
  ASSERT_TRUE(chat->edit_chat_message(source.id, A, "").ok);
  auto r = chat->forward_chat_message(source.id, B, C);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.text, "");
  EXPECT_EQ(json(to_json(*r.value.media)), good_media());
}

// The optional second argument narrows the deletion to messages sent to that participant. A has
// sent a1 and a3 to B and a2 to C, so the first call removes 2 and the call without a recipient
// removes the remaining 1. What B wrote to A stays.
TEST_F(ChatStoreTest, DeleteMineTakesOnlyTheRequestersMessages) {
  send(A, B, "a1");
  send(B, A, "b1");
  send(A, C, "a2");
  send(A, B, "a3");
  EXPECT_EQ(chat->delete_my_chat_messages("").error, "Requester is required");
  EXPECT_EQ(chat->delete_my_chat_messages(C, A).error, "No messages found to delete");
  auto before = read_file(messages_file);
  // B has sent messages, but none to C. Finding nothing is an error result and leaves the file
  // untouched.
  EXPECT_EQ(chat->delete_my_chat_messages(B, C).error, "No messages found to delete");
  EXPECT_EQ(read_file(messages_file), before);
  auto r = chat->delete_my_chat_messages(A, B);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, 2u);
  r = chat->delete_my_chat_messages(A);
  EXPECT_EQ(r.value, 1u);
  auto file = file_json();
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0]["text"], "b1");
}

TEST_F(ChatStoreTest, WipeEmptiesListAndMediaFilesButKeepsFoldersAndAliases) {
  send(A, B, "one");
  send(B, A, "two");
  ASSERT_TRUE(chat->aliases().set_chat_alias(A, B, "Bee").ok);
  // No message refers to this file, yet the wipe must remove it: the folder itself is cleared, not
  // just the media named in messages. Subfolders are left alone with their content.
  write_file(media_dir / "a.png", "png");
  fs::create_directories(media_dir / "sub");
  write_file(media_dir / "sub" / "kept.txt", "x");
  // The result counts messages and not media files, so it is 2 here. A second wipe finds nothing
  // and returns 0.
  EXPECT_EQ(chat->delete_all_chat_messages(), 2u);
  EXPECT_EQ(file_json().dump(), "[]");
  EXPECT_FALSE(fs::exists(media_dir / "a.png"));
  EXPECT_TRUE(fs::exists(media_dir / "sub" / "kept.txt"));
  EXPECT_EQ(chat->aliases().get_chat_alias(A, B), "Bee");
  EXPECT_EQ(chat->delete_all_chat_messages(), 0u);
}

// Reads, edits and forwards the message before reloading, so the comparison covers receipts and
// edit fields as well as the text.
TEST_F(ChatStoreTest, EverythingSurvivesAReload) {
  auto first = send(A, B, "héllo ✓");
  chat->mark_conversation_read(B, A);
  chat->edit_chat_message(first.id, A, "changed ✓");
  auto fwd = chat->forward_chat_message(first.id, B, C).value;
  EXPECT_NE(read_file(messages_file).find("changed ✓"), std::string::npos) << "non-ASCII text is kept readable";
  // The first store stays open, so its memory can be compared with what a second store reads from
  // the same file.
  auto reloaded = open_store();
  auto before = chat->get_chat_conversation(A, B);
  auto after = reloaded->get_chat_conversation(A, B);
  ASSERT_EQ(after.size(), 1u);
  json expected = to_json(before[0]);
  expected["forwarded"] = false;  // reloaded records carry both fields
  expected["forward_source_id"] = "";
  EXPECT_EQ(json(to_json(after[0])), expected);
  auto forwarded = reloaded->get_chat_conversation(B, C);
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].forward_source_id, first.id);
  EXPECT_EQ(forwarded[0].id, fwd.id);
  // Saves go through a temporary file that never stays behind.
  for (const auto& entry : fs::directory_iterator(root))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// Damage is handled at two levels. A file that does not parse as a whole, or is not an array,
// yields no records, even if a complete one comes before the break. Within a valid array each
// element is judged alone, so good records survive next to junk. Overlong text is cut to 2000
// here, where adding it would be refused.
TEST_F(ChatStoreTest, LoadKeepsWhatItCan) {
  struct Case {
    std::string name, file;
    std::vector<std::string> texts;  // texts of the records kept
  };
  std::string good = R"({"id":"k","from_fingerprint":"a","to_fingerprint":"b","text":"kept","timestamp":5})";
  std::vector<Case> cases = {
      {"missing", "", {}},
      {"truncated", "[" + good + ",{\"id\":", {}},
      {"not an array", R"({"id":"k","from_fingerprint":"a","to_fingerprint":"b","text":"x"})", {}},
      {"not JSON", "garbage", {}},
      {"junk elements", "[1, \"x\", null, [], " + good + "]", {"kept"}},
      {"no sender", R"([{"to_fingerprint":"b","text":"x"}, {"from_fingerprint":"  ","to_fingerprint":"b","text":"x"}])", {}},
      {"neither text nor media", R"([{"from_fingerprint":"a","to_fingerprint":"b","text":"  "}])", {}},
      {"media with a foreign URL", R"([{"from_fingerprint":"a","to_fingerprint":"b","media":{"url":"http://x/y.png"}},
                                      {"from_fingerprint":"a","to_fingerprint":"b","text":"t","media":{"url":"javascript:x"}}])", {"t"}},
      {"long text is cut", R"([{"from_fingerprint":"a","to_fingerprint":"b","text":")" + chars(2100) + "\"}]", {chars(2000)}},
      {"fields of the wrong type", R"([{"from_fingerprint":"a","to_fingerprint":"b","text":"w","timestamp":"abc",
                                       "delivered_at":"soon","edited_timestamp":[1],"read_at":null,
                                       "media":{"url":"/chat-media/f_1.bin","size":"12.5"}}])", {"w"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(messages_file);
    // An empty string stands for no file at all, which is why the previous file is removed first.
    if (!c.file.empty()) write_file(messages_file, c.file);
    auto loaded = open_store();
    std::vector<std::string> texts;
    loaded->with_messages([&](const std::vector<ChatMessage>& list) {
      for (const auto& m : list) texts.push_back(m.text);
    });
    EXPECT_EQ(texts, c.texts);
  }
  // The record of the wrong types: unusable fields are dropped or zero, so polls keep working.
  auto loaded = open_store();
  // Reads the file left by the last case above, so that case has to stay last in the table. Its
  // size of "12.5" becomes 0 on loading, although adding a message with the same value throws.
  auto m = loaded->get_chat_conversation("a", "b")[0];
  EXPECT_EQ(m.timestamp, 0);
  EXPECT_FALSE(m.delivered_at);
  EXPECT_FALSE(m.edited_timestamp);
  ASSERT_TRUE(m.media);
  EXPECT_EQ(m.media->size, 0);
  EXPECT_EQ(m.forwarded, false);
  EXPECT_EQ(m.forward_source_id, "");
  EXPECT_TRUE(std::regex_match(m.id, std::regex("[0-9a-f]{32}"))) << "a missing id is drawn";
  EXPECT_FALSE(m.sent_at.empty());
}

// A failed save does not fail the call: the message is accepted and can be read from memory. Each
// save writes the whole list, so once the folder is gone, the third message brings the second one
// into the file with it.
TEST_F(ChatStoreTest, FailedSaveKeepsTheChangeInMemory) {
  send(A, B, "first");
  fs::remove(messages_file);
  fs::create_directories(messages_file);  // a folder where the file should be: every save fails
  auto r = chat->add_chat_message(A, B, "second");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(chat->get_chat_conversation(A, B).size(), 2u);
  fs::remove_all(messages_file);
  send(A, B, "third");
  EXPECT_EQ(file_json().size(), 3u) << "the next good save stores it";
}

}  // namespace
}  // namespace tarnwell::chat

// The chat endpoints through the dispatcher, from several devices: phones,
// laptops and a second browser on the same address.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "access/auth_manager.h"
#include "access/client_identity.h"
#include "access/session_tracker.h"
#include "chat/chat_store.h"
#include "core/config_store.h"
#include "core/data_paths.h"
#include "store/store_fixture.h"
#include "support/test_env.h"

namespace tarnwell::chat {
namespace {

using nlohmann::json;
using store::testing::read_file;
using tarnwell::testing::dispatch;
using tarnwell::testing::request;
using tarnwell::testing::Response;

// Runs chat requests through the dispatcher in-process and checks both the replies and the message
// file they leave behind. A device is an address plus a user agent; the request helpers send both,
// so the fingerprint computed in a test is the one the server gives that caller. The fixture
// replaces the session tracker and the chat store with ones that read its own clock, which stands
// still until a test or the send helper moves it. Most tests build up a history with those
// helpers, then check order, labels, delivery marks or refusals against exact times. The
// concurrency test leaves the clock alone, because its threads read it without a lock.
struct Device {
  const char* ip;
  const char* user_agent;
  std::string fingerprint() const { return access::fingerprint_for(ip, user_agent); }
};

const Device PHONE{"192.168.1.20", "Mozilla/5.0 (Linux; Android 13) AppleWebKit/537.36 Chrome/120 Mobile Safari/537.36"};
const Device LAPTOP{"192.168.1.30", "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0"};
// Shares its address with LAPTOP, so approving that address admits both, yet the different user
// agent gives it a fingerprint, a session and conversations of its own.
const Device LAPTOP_EDGE{"192.168.1.30", "Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 Chrome/120 Safari/537.36 Edg/120"};
// Loopback is not among the addresses SetUp approves, but requests from it are still served, as
// the concurrent senders show.
const Device ADMIN{"127.0.0.1", "Mozilla/5.0 (X11; Linux x86_64) Firefox/121.0"};

// Each test gets a new fixture, hence its own home directory, services and clock. SetUp must
// replace the two services before the first request, or sessions and messages would be stamped
// with a time the test does not control.
class ChatApi : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* ip : {PHONE.ip, LAPTOP.ip}) services.auth_manager->approve_ip(ip);
    // Sessions and messages on a clock the test moves.
    services.session_tracker = std::make_unique<access::SessionTracker>(home.data_dir() / "client_permissions.json",
                                                                        [this] { return now; });
    // The lambda captures the fixture and reads `now` at every call, so a later assignment to
    // `now` takes effect at once. The store must not outlive the fixture.
    services.chat_store =
        std::make_unique<ChatStore>(home.data_dir() / "chat_messages.json", home.data_dir() / "chat_aliases.json",
                                    core::chat_media_dir(), [this] { return now; });
  }

  // Takes the headers by value so the device's user agent can be appended without touching the
  // caller's list. Leaving that header out would change the fingerprint and make the request come
  // from another user.
  Response get(const Device& d, const std::string& target, std::vector<std::pair<std::string, std::string>> h = {}) {
    h.emplace_back("User-Agent", d.user_agent);
    return dispatch(services, d.ip, request("GET", target, h));
  }
  Response post(const Device& d, const std::string& target, const std::string& body,
                std::vector<std::pair<std::string, std::string>> h = {}) {
    h.emplace_back("User-Agent", d.user_agent);
    return dispatch(services, d.ip, request("POST", target, h, body));
  }
  // Checks the status without stopping, then parses the body whatever the status was, so refusals
  // can be compared as JSON too. A body that is not JSON throws and fails the test. Use post() for
  // bodies that must reach the server malformed.
  json post_json(const Device& d, const std::string& target, const json& body, int status = 200) {
    auto r = post(d, target, body.dump());
    EXPECT_EQ(r.status, status) << target << " " << r.body;
    return json::parse(r.body);
  }
  // Moves the clock one second after the message is stored, so messages sent one after another get
  // distinct, rising timestamps and a definite order. Tests that use post_json or the store
  // directly must move the clock themselves.
  json send(const Device& from, const Device& to, const std::string& text) {
    auto r = post_json(from, "/api/chat/send", {{"to_fingerprint", to.fingerprint()}, {"text", text}});
    now += 1;
    return r["message"];
  }
  json get_json(const Device& d, const std::string& target, int status = 200) {
    auto r = get(d, target);
    EXPECT_EQ(r.status, status) << target << " " << r.body;
    EXPECT_EQ(r.header("Content-type"), "application/json");
    return json::parse(r.body);
  }
  std::string messages_file() const { return read_file(home.data_dir() / "chat_messages.json"); }

  // Half seconds, and the steps of 0.5 and whole seconds added to them, are exact in a double, so
  // the tests can compare timestamps for equality.
  double now = 1700000000.5;
  // Declared before `services` because members are constructed in order: the home has to exist
  // when load_services() runs, and it is destroyed only after the services are.
  tarnwell::testing::TestHome home;
  app::Services services = app::load_services();
};

std::string encoded(const std::string& fingerprint) {
  std::string out;
  for (char c : fingerprint) out += c == '|' ? std::string("%7C") : std::string(1, c);
  return out;
}

TEST_F(ChatApi, PartnerListOrderAndLabels) {
  get(PHONE, "/chat");
  get(LAPTOP, "/chat");
  now += 1000;  // both go offline
  get(LAPTOP_EDGE, "/chat");
  // This partner never makes a request, so it is known only through the message sent to it. That
  // is why its address is expected empty and its last_seen 0 below.
  std::string stranger = "10.9.8.77|aaaabbbbccccdddd";
  post_json(PHONE, "/api/chat/send", {{"to_fingerprint", stranger}, {"text", "hello"}});
  // post_json leaves the clock where it is. Without this step both messages would carry the same
  // time and the order of the two offline partners would not be settled by it.
  now += 1;
  send(PHONE, LAPTOP, "newer");
  post_json(PHONE, "/api/chat/alias", {{"with_fingerprint", LAPTOP.fingerprint()}, {"alias", "  Work laptop "}});

  json users = get_json(PHONE, "/api/chat/users");
  EXPECT_EQ(users["success"], true);
  EXPECT_EQ(users["current_user"], PHONE.fingerprint());
  std::vector<std::string> order;
  for (auto& u : users["users"]) order.push_back(u["fingerprint"]);
  // The Edge session is online; the laptop's newer message puts it before the stranger.
  EXPECT_EQ(order, (std::vector<std::string>{LAPTOP_EDGE.fingerprint(), LAPTOP.fingerprint(), stranger}));
  auto& edge = users["users"][0];
  EXPECT_EQ(edge["label"], "Desktop (Windows) - Edge");
  EXPECT_EQ(edge["default_label"], "Desktop (Windows) - Edge");
  EXPECT_EQ(edge["online"], true);
  EXPECT_EQ(edge["ip"], LAPTOP.ip);
  // Edge has exchanged no message and still comes first, which shows that being online outranks
  // the time of the last message.
  EXPECT_EQ(edge["last_message_ts"], 0);
  auto& laptop = users["users"][1];
  EXPECT_EQ(laptop["label"], "Work laptop");
  EXPECT_EQ(laptop["online"], false);
  auto& unknown = users["users"][2];
  EXPECT_EQ(unknown["label"], "User 10.9.8.7");
  EXPECT_EQ(unknown["default_label"], "User 10.9.8.7");
  EXPECT_EQ(unknown["ip"], "");
  EXPECT_EQ(unknown["online"], false);
  EXPECT_EQ(unknown["last_seen"], 0);
  EXPECT_GT(unknown["last_message_ts"].get<double>(), 0);

  // The alias is the owner's alone; the laptop sees the phone under its session label.
  json seen_by_laptop = get_json(LAPTOP, "/api/chat/users");
  EXPECT_EQ(seen_by_laptop["users"][0]["fingerprint"], PHONE.fingerprint());
  EXPECT_EQ(seen_by_laptop["users"][0]["label"], "Android - Chrome");
  EXPECT_EQ(get(PHONE, "/api/chat/users?x=1").status, 404) << "the route takes the exact path only";
}

TEST_F(ChatApi, ConversationMarksDeliveredOnFirstFetch) {
  EXPECT_EQ(get_json(PHONE, "/api/chat/messages", 400), json({{"success", false}, {"error", "Missing 'with' fingerprint"}}));
  // The value decodes to two spaces, and a blank fingerprint is answered like a missing one.
  EXPECT_EQ(get_json(PHONE, "/api/chat/messages?with=%20%20", 400)["error"], "Missing 'with' fingerprint");
  send(LAPTOP, PHONE, "to phone");
  send(PHONE, LAPTOP, "to laptop");
  post_json(LAPTOP_EDGE, "/api/chat/typing", {{"to_fingerprint", PHONE.fingerprint()}, {"is_typing", true}});

  // The two sends moved the clock on by two seconds, so the fetch happens at 1700000002.5, later
  // than either message. A delivery mark copied from a message's own timestamp would therefore not
  // match.
  double first = now;
  // When `with` is given twice the first value counts: the reply holds the laptop's conversation
  // and not that of "other".
  json r = get_json(PHONE, "/api/chat/messages?with=" + encoded(LAPTOP.fingerprint()) + "&with=other");
  ASSERT_EQ(r["messages"].size(), 2u);
  EXPECT_EQ(r["messages"][0]["text"], "to phone");
  EXPECT_EQ(r["messages"][0]["delivered_at"], first);
  EXPECT_FALSE(r["messages"][1].contains("delivered_at")) << "only the caller's incoming messages";
  EXPECT_EQ(r["typing_from"], json::array({LAPTOP_EDGE.fingerprint()})) << "anyone typing to the caller";
  now += 5;
  r = get_json(PHONE, "/api/chat/messages?with=" + encoded(LAPTOP.fingerprint()));
  EXPECT_EQ(r["messages"][0]["delivered_at"], first) << "set on the first fetch only";
}

TEST_F(ChatApi, AnUnchangedConversationAnswers304) {
  send(LAPTOP, PHONE, "hello");
  const std::string path = "/api/chat/messages?with=" + encoded(LAPTOP.fingerprint());
  Response first = get(PHONE, path);
  ASSERT_EQ(first.status, 200);
  std::string tag = first.header("ETag");
  ASSERT_FALSE(tag.empty());

  // Each step changes the reply, or not; a changed reply carries a new tag.
  std::string again;
  struct Step {
    const char* what;
    std::function<void()> change;
    int status;
  };
  // The steps run in order and build on each other: `again` is filled by the second and used by
  // the edit and the deletion. A fetch that marks a message delivered must return a tag that
  // already covers the mark, otherwise the step after the new message would answer 200 instead of
  // 304. Editing to the same text still has to give a new tag.
  const Step steps[] = {
      {"nothing", [] {}, 304},
      {"a new message from the partner", [&] { again = send(LAPTOP, PHONE, "again")["id"]; }, 200},
      {"its delivery was marked by the fetch before", [] {}, 304},
      {"the partner starts typing",
       [&] { post_json(LAPTOP, "/api/chat/typing", {{"to_fingerprint", PHONE.fingerprint()}, {"is_typing", true}}); }, 200},
      {"the partner reads my message",
       [&] {
         // This step adds my message, lets the laptop's fetch mark it delivered, and then marks it
         // read. The laptop has to act under its own fingerprint, since marks are set on the
         // caller's incoming messages.
         send(PHONE, LAPTOP, "mine");
         get(LAPTOP, "/api/chat/messages?with=" + encoded(PHONE.fingerprint()));
         post_json(LAPTOP, "/api/chat/mark-read", {{"with_fingerprint", PHONE.fingerprint()}});
       },
       200},
      {"an edit to the same text",
       [&] { post_json(LAPTOP, "/api/chat/edit", {{"message_id", again}, {"text", "again"}}); }, 200},
      {"a deleted message", [&] { post_json(LAPTOP, "/api/chat/delete", {{"message_id", again}}); }, 200},
  };
  for (const auto& step : steps) {
    step.change();
    Response r = get(PHONE, path, {{"If-None-Match", tag}});
    EXPECT_EQ(r.status, step.status) << step.what;
    if (r.status == 304) {
      EXPECT_EQ(r.body, "") << step.what;
      EXPECT_EQ(r.header("ETag"), tag) << step.what;
    } else {
      EXPECT_NE(r.header("ETag"), tag) << step.what;
      EXPECT_TRUE(json::parse(r.body)["success"]) << step.what;
      // Later steps compare with the latest full reply, as a polling client would. After a 304 the
      // old tag stays valid and is kept.
      tag = r.header("ETag");
    }
  }
  // Without the header, always the whole reply.
  EXPECT_EQ(get(PHONE, path).status, 200);
}

TEST_F(ChatApi, IncomingPollNewest100AndCursor) {
  ChatStore& chat = *services.chat_store;
  // Goes straight to the store so that the laptop makes no request and has no session, which the
  // "User" label below depends on. The times run from 1700000000.5 in steps of 0.5, so the last
  // message, m149, is stamped 1700000075.
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(chat.add_chat_message(LAPTOP.fingerprint(), PHONE.fingerprint(), "m" + std::to_string(i)).ok);
    now += 0.5;
  }
  json r = get_json(PHONE, "/api/chat/incoming?since=0");
  ASSERT_EQ(r["messages"].size(), 100u);
  // Of m0 to m149 the newest hundred are m50 to m149, and they are returned oldest first.
  EXPECT_EQ(r["messages"][0]["text"], "m50");
  EXPECT_EQ(r["messages"][99]["text"], "m149");
  double newest = r["messages"][99]["timestamp"];
  EXPECT_EQ(r["latest_event_ts"], newest);
  EXPECT_EQ(r["messages"][0]["sender_label"], "User") << "no session, no alias";
  EXPECT_EQ(r["edited_conversations"], json::array());

  // Dumping through JSON writes digits that read back as the same double. A rounded cursor could
  // fall just below the newest timestamp and bring that message back again.
  std::string since = json(newest).dump();
  EXPECT_EQ(get_json(PHONE, "/api/chat/incoming?since=" + since)["messages"].size(), 0u) << "strictly newer";
  EXPECT_EQ(get_json(PHONE, "/api/chat/incoming?since=" + since)["latest_event_ts"], newest);

  // An edit of an old message names its sender but does not move the cursor.
  get(LAPTOP, "/chat");
  // The conversation comes back oldest first, so index 0 is m0, a message far too old to be among
  // the newest hundred.
  std::string first_id = chat.get_chat_conversation(PHONE.fingerprint(), LAPTOP.fingerprint(), 0)[0].id;
  // The edit happens at 1700000085.5, after the cursor, so its conversation is reported. The
  // cursor still stays at 1700000075, because it follows message times and not edits.
  now += 10;
  post_json(LAPTOP, "/api/chat/edit", {{"message_id", first_id}, {"text", "changed"}});
  r = get_json(PHONE, "/api/chat/incoming?since=" + since);
  EXPECT_EQ(r["edited_conversations"], json::array({LAPTOP.fingerprint()}));
  EXPECT_EQ(r["latest_event_ts"], newest);
  EXPECT_EQ(r["messages"].size(), 0u);

  // Labels: the session's, then the caller's alias.
  send(LAPTOP, PHONE, "labelled");
  r = get_json(PHONE, "/api/chat/incoming?since=" + since);
  ASSERT_EQ(r["messages"].size(), 1u);
  EXPECT_EQ(r["messages"][0]["sender_label"], "Desktop (Windows) - Firefox");
  post_json(PHONE, "/api/chat/alias", {{"with_fingerprint", LAPTOP.fingerprint()}, {"alias", "Lap"}});
  EXPECT_EQ(get_json(PHONE, "/api/chat/incoming?since=" + since)["messages"][0]["sender_label"], "Lap");
  EXPECT_EQ(get_json(LAPTOP, "/api/chat/incoming?since=0")["messages"].size(), 0u) << "only messages to the caller";
  // Index 149 is m149, which the phone has received by polling several times. Only fetching the
  // conversation sets the delivery mark.
  EXPECT_FALSE(chat.get_chat_conversation(PHONE.fingerprint(), LAPTOP.fingerprint(), 0)[149].delivered_at)
      << "polling marks nothing";
}

TEST_F(ChatApi, IncomingSinceValues) {
  now = 1000;
  send(LAPTOP, PHONE, "old");
  now = 2000;
  send(LAPTOP, PHONE, "new");
  struct Case {
    std::string query;
    std::size_t count;
    double latest;
  };
  // Text that is no finite number counts as no cursor, so both messages return; 1e999 is too large
  // for a double and falls in that group. 1500 lies between the messages at 1000 and 2000 and
  // leaves one, also with encoded spaces around it. With 3000 nothing is newer and the reply keeps
  // 3000, so a client's cursor does not move back.
  std::vector<Case> cases = {
      {"", 2, 2000},         {"?since=", 2, 2000},    {"?since=abc", 2, 2000}, {"?since=1e999", 2, 2000},
      {"?since=nan", 2, 2000}, {"?since=-5", 2, 2000}, {"?since=1500", 1, 2000}, {"?since=%201500.0%20", 1, 2000},
      {"?since=0x10", 2, 2000}, {"?since=3000", 0, 3000},
  };
  for (const auto& c : cases) {
    json r = get_json(PHONE, "/api/chat/incoming" + c.query);
    EXPECT_EQ(r["messages"].size(), c.count) << c.query;
    EXPECT_EQ(r["latest_event_ts"], c.latest) << c.query;
  }
}

TEST_F(ChatApi, BadBodiesGetTheirAnswerAndChangeNothing) {
  send(PHONE, LAPTOP, "kept");
  std::string to = LAPTOP.fingerprint();
  // Splices the text in as raw JSON, so a case can supply a number, a lone surrogate or invalid
  // UTF-8. Building the body with json::dump() would not work for these, since it throws on
  // invalid UTF-8.
  auto with_text = [&](const std::string& text_json) {
    return R"({"to_fingerprint":")" + to + R"(","text":)" + text_json + "}";
  };
  auto chars = [](std::size_t n) { return std::string(n, 'y'); };
  struct Case {
    std::string route, body;
    int status;
    std::string error;  // empty: any text
  };
  // Wrong types and unreadable text answer 500, while missing, blank or overlong values answer
  // 400. Lengths sit one past their limit: 2001 characters of text, 81 of alias, 129 bytes of
  // fingerprint, 256 of MIME type. The order of checks matters as well: a megabyte of brackets
  // gets 413 because size is checked before parsing, and an overlong edit of an unknown message is
  // refused for its length. An empty body acts like an empty object.
  std::vector<Case> cases = {
      {"/api/chat/send", "not json", 500, ""},
      {"/api/chat/send", "[1,2]", 500, "The request body is not a JSON object"},
      {"/api/chat/send", "\"text\"", 500, "The request body is not a JSON object"},
      {"/api/chat/send", with_text("5"), 500, "'text' must be text"},
      {"/api/chat/send", with_text("[\"a\"]"), 500, "'text' must be text"},
      {"/api/chat/send", R"({"to_fingerprint":["x"],"text":"a"})", 500, "'to_fingerprint' must be text"},
      {"/api/chat/send", with_text(R"("\ud800")"), 500, ""},
      {"/api/chat/send", with_text("\"\xC3\x28\""), 500, ""},
      {"/api/chat/send", with_text("\"" + chars(2001) + "\""), 400, "Message is too long (max 2000 chars)"},
      {"/api/chat/send", R"({"to_fingerprint":"   ","text":"a"})", 400, "Sender and receiver are required"},
      {"/api/chat/send", R"({"text":"a"})", 400, "Sender and receiver are required"},
      {"/api/chat/send", with_text("null"), 400, "Message cannot be empty"},
      {"/api/chat/send", R"({"to_fingerprint":")" + to + R"(","media":{"url":"https://x.example/a.png"}})", 400,
       "Message cannot be empty"},
      {"/api/chat/send", R"({"to_fingerprint":")" + to + R"(","media":{"url":"/chat-media/../x"}})", 400,
       "Message cannot be empty"},
      {"/api/chat/send", R"({"to_fingerprint":")" + to + R"(","text":"a","media":{"url":"/chat-media/a.png","size":"12.5"}})",
       500, ""},
      {"/api/chat/send", R"({"to_fingerprint":")" + to + R"(","text":"a","media":{"url":"/chat-media/a.png","size":"x"}})",
       500, ""},
      {"/api/chat/forward", R"({"message_id":7})", 500, "'message_id' must be text"},
      {"/api/chat/forward", R"({"message_id":"nope","to_fingerprint":"x"})", 400, "Message not found"},
      {"/api/chat/typing", R"({"to_fingerprint":{}})", 500, "'to_fingerprint' must be text"},
      {"/api/chat/mark-read", "{}", 400, "with_fingerprint is required"},
      {"/api/chat/mark-read", R"({"with_fingerprint":" "})", 400, "with_fingerprint is required"},
      {"/api/chat/delete", "", 400, "Message ID is required"},
      {"/api/chat/delete", R"({"message_id":"nope"})", 400, "Message not found"},
      {"/api/chat/edit", R"({"message_id":"nope","text":")" + chars(2001) + "\"}", 400,
       "Message is too long (max 2000 chars)"},
      {"/api/chat/delete-mine", R"({"with_fingerprint":"nobody"})", 400, "No messages found to delete"},
      {"/api/chat/delete-mine", R"({"with_fingerprint":false})", 500, "'with_fingerprint' must be text"},
      {"/api/chat/alias", R"({"with_fingerprint":")" + PHONE.fingerprint() + R"(","alias":"me"})", 400,
       "Cannot set alias for yourself"},
      {"/api/chat/alias", R"({"with_fingerprint":"x","alias":")" + std::string(81, 'a') + "\"}", 400,
       "Alias is too long (max 80 chars)"},
      {"/api/chat/alias", R"({"alias":"x"})", 400, "Owner and partner are required"},
      // Read no further than each endpoint needs, and never nested deeper than 64.
      {"/api/chat/send", std::string(65, '[') + std::string(65, ']'), 400, "request body is not valid JSON"},
      {"/api/chat/typing", std::string(1 << 20, '['), 413, "Request body too large (max 4096 bytes)"},
      {"/api/chat/typing", "{\"a\":" + std::string(65, '[') + std::string(65, ']') + "}", 400,
       "request body is not valid JSON"},
      {"/api/chat/send", with_text("\"" + chars(64 * 1024) + "\""), 413, "Request body too large (max 65536 bytes)"},
      {"/api/chat/mark-read", R"({"with_fingerprint":")" + chars(4096) + "\"}", 413,
       "Request body too large (max 4096 bytes)"},
      // Fingerprints longer than any address and its digest.
      {"/api/chat/send", R"({"to_fingerprint":")" + chars(129) + R"(","text":"a"})", 400,
       "'to_fingerprint' is too long (max 128 bytes)"},
      {"/api/chat/forward", R"({"message_id":"x","to_fingerprint":")" + chars(129) + "\"}", 400,
       "'to_fingerprint' is too long (max 128 bytes)"},
      {"/api/chat/typing", R"({"is_typing":true,"to_fingerprint":")" + chars(129) + "\"}", 400,
       "'to_fingerprint' is too long (max 128 bytes)"},
      {"/api/chat/mark-read", R"({"with_fingerprint":")" + chars(129) + "\"}", 400,
       "'with_fingerprint' is too long (max 128 bytes)"},
      {"/api/chat/delete-mine", R"({"with_fingerprint":")" + chars(129) + "\"}", 400,
       "'with_fingerprint' is too long (max 128 bytes)"},
      {"/api/chat/alias", R"({"alias":"x","with_fingerprint":")" + chars(129) + "\"}", 400,
       "'with_fingerprint' is too long (max 128 bytes)"},
      {"/api/chat/send",
       R"({"to_fingerprint":")" + to + R"(","media":{"url":"/chat-media/a.png","mime_type":")" + chars(256) + "\"}}",
       400, "MIME type is too long (max 255 bytes)"},
  };
  // Holds the one kept message, so the comparison would notice a loss as well as an addition. It
  // is repeated after each case, so a failure points at the request that caused it.
  std::string before = messages_file();
  for (const auto& c : cases) {
    // Cut to 80 characters because some bodies run to a megabyte.
    SCOPED_TRACE(c.route + " " + c.body.substr(0, 80));
    auto r = post(PHONE, c.route, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    json reply = json::parse(r.body);
    EXPECT_EQ(reply["success"], false);
    if (!c.error.empty()) {
      EXPECT_EQ(reply["error"], c.error);
    }
    EXPECT_EQ(messages_file(), before);
  }
  EXPECT_EQ(get_json(PHONE, "/api/chat/users")["success"], true) << "the server keeps serving";
}

TEST_F(ChatApi, TheLimitsLeaveRoomForTheLongestWellFormedRequests) {
  // 2000 emoji, each escaped as two \u escapes, with a media record and the longest fingerprint.
  std::string text;
  // Each emoji takes 12 bytes as two escapes, so the text alone is 24000 bytes of request, well
  // under the 65536 allowed. The body is written by hand because json::dump() would send plain
  // UTF-8 instead of escapes.
  for (int i = 0; i < 2000; ++i) text += "\\ud83d\\ude00";
  std::string body = R"({"to_fingerprint":")" + LAPTOP.fingerprint() + R"(","text":")" + text +
                     R"(","media":{"url":"/chat-media/)" + std::string(1000, 'n') + R"(","name":"n","mime_type":")" +
                     std::string(255, 'm') + R"(","media_type":"audio","size":1}})";
  auto r = post(PHONE, "/api/chat/send", body);
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
  json message = json::parse(r.body)["message"];
  // 2000 characters at four UTF-8 bytes each. The message limit counts characters; a limit in
  // bytes would have refused this text.
  EXPECT_EQ(message["text"].get<std::string>().size(), 8000u);
  EXPECT_EQ(message["media"]["mime_type"].get<std::string>().size(), 255u);
  std::string alias;
  // The alias limit counts characters too: 80 emoji are accepted although they take 320 bytes once
  // decoded.
  for (int i = 0; i < 80; ++i) alias += "\\ud83d\\ude00";
  r = post(PHONE, "/api/chat/alias",
           R"({"with_fingerprint":")" + std::string(128, 'f') + R"(","alias":")" + alias + "\"}");
  EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(ChatApi, EachPostDoesItsWork) {
  json mine = send(PHONE, LAPTOP, "first");
  json theirs = send(LAPTOP, PHONE, "reply");

  json fwd = post_json(PHONE, "/api/chat/forward",
                       {{"message_id", theirs["id"]}, {"to_fingerprint", LAPTOP_EDGE.fingerprint()}})["message"];
  EXPECT_EQ(fwd["from_fingerprint"], PHONE.fingerprint());
  EXPECT_EQ(fwd["forwarded"], true);
  EXPECT_EQ(fwd["forward_source_id"], theirs["id"]);
  EXPECT_EQ(post_json(LAPTOP_EDGE, "/api/chat/forward",
                      {{"message_id", mine["id"]}, {"to_fingerprint", PHONE.fingerprint()}}, 400)["error"],
            "You can only forward messages from your chats") << "same address, other browser: another user";

  // A typing notice without a recipient is accepted and has no effect, as the laptop's empty list
  // shows.
  EXPECT_EQ(post_json(PHONE, "/api/chat/typing", {{"to_fingerprint", ""}, {"is_typing", true}}), json({{"success", true}}));
  EXPECT_EQ(get_json(LAPTOP, "/api/chat/incoming")["typing_from"], json::array());
  // The flag need not be a boolean: a non-empty string switches typing on, and 0 below switches it
  // off.
  post_json(PHONE, "/api/chat/typing", {{"to_fingerprint", LAPTOP.fingerprint()}, {"is_typing", "yes"}});
  EXPECT_EQ(get_json(LAPTOP, "/api/chat/incoming")["typing_from"], json::array({PHONE.fingerprint()}));
  post_json(PHONE, "/api/chat/typing", {{"to_fingerprint", LAPTOP.fingerprint()}, {"is_typing", 0}});
  EXPECT_EQ(get_json(LAPTOP, "/api/chat/incoming")["typing_from"], json::array());

  EXPECT_EQ(post_json(PHONE, "/api/chat/mark-read", {{"with_fingerprint", LAPTOP.fingerprint()}}), json({{"success", true}}));
  json conversation = get_json(LAPTOP, "/api/chat/messages?with=" + encoded(PHONE.fingerprint()));
  // Index 1 is the laptop's own "reply", the message the phone has just marked read; index 0 is
  // the phone's "first".
  EXPECT_TRUE(conversation["messages"][1].contains("read_at"));

  json edited = post_json(PHONE, "/api/chat/edit", {{"message_id", mine["id"]}, {"text", " better "}})["message"];
  EXPECT_EQ(edited["text"], "better");
  EXPECT_EQ(edited["edited"], true);
  EXPECT_EQ(post_json(LAPTOP, "/api/chat/edit", {{"message_id", mine["id"]}, {"text", "x"}}, 400)["error"],
            "You can only edit your own messages");

  EXPECT_EQ(post_json(LAPTOP, "/api/chat/delete", {{"message_id", mine["id"]}}, 400)["error"],
            "You can only delete your own messages");
  EXPECT_EQ(post_json(PHONE, "/api/chat/delete", {{"message_id", mine["id"]}}), json({{"success", true}}));

  send(PHONE, LAPTOP, "again");
  // Without a partner the deletion covers the caller's messages in every conversation. "first" is
  // already gone, so the two counted are the forward to Edge and "again"; the laptop's "reply" is
  // not the phone's to delete.
  EXPECT_EQ(post_json(PHONE, "/api/chat/delete-mine", json::object()), json({{"success", true}, {"deleted_count", 2}}));
  EXPECT_EQ(post_json(PHONE, "/api/chat/alias", {{"with_fingerprint", LAPTOP.fingerprint()}, {"alias", " L "}}),
            json({{"success", true}, {"alias", "L"}}));
  // A null alias clears the stored one and is reported as an empty string.
  EXPECT_EQ(post_json(PHONE, "/api/chat/alias", {{"with_fingerprint", LAPTOP.fingerprint()}, {"alias", nullptr}}),
            json({{"success", true}, {"alias", ""}}));
}

TEST_F(ChatApi, WipeIsForTheLocalAdministratorOnly) {
  send(PHONE, LAPTOP, "one");
  send(LAPTOP, PHONE, "two");
  post_json(PHONE, "/api/chat/alias", {{"with_fingerprint", LAPTOP.fingerprint()}, {"alias", "Lap"}});
  json refused = {{"success", false}, {"error", "Admin only (local network)"}};
  EXPECT_EQ(post_json(PHONE, "/api/chat/delete-all-admin", {{"confirm", true}}, 403), refused);
  // The phone's address is made an administrator address; through a proxy it is still refused.
  services.config->set_admin_ips({"127.0.0.1", PHONE.ip});
  // The connection comes from loopback and the forwarded address is on the administrator list, so
  // each would pass by itself. The forwarding header alone must be enough to refuse the wipe.
  auto proxied = post(ADMIN, "/api/chat/delete-all-admin", R"({"confirm": true})", {{"X-Forwarded-For", PHONE.ip}});
  EXPECT_EQ(proxied.status, 403);
  EXPECT_EQ(json::parse(proxied.body), refused);
  EXPECT_EQ(json::parse(messages_file()).size(), 2u);

  EXPECT_EQ(post_json(ADMIN, "/api/chat/delete-all-admin", {{"confirm", true}}), json({{"success", true}, {"deleted_count", 2}}));
  EXPECT_EQ(json::parse(messages_file()), json::array());
  // The wipe removes messages only; the names users gave their partners stay.
  EXPECT_EQ(services.chat_store->aliases().get_chat_alias(PHONE.fingerprint(), LAPTOP.fingerprint()), "Lap");
}

TEST_F(ChatApi, StrangersNeverReachTheChat) {
  Device stranger{"192.168.1.99", "curl/8"};
  EXPECT_EQ(post(stranger, "/api/chat/send", R"({"to_fingerprint":"x","text":"hi"})").status, 403);
  // An unapproved GET is answered with the approval page and not with JSON, so the plain helper is
  // used and the body searched as text.
  auto parked = get(stranger, "/api/chat/users");
  EXPECT_NE(parked.body.find("Waiting for Approval"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "chat_messages.json")) << "nothing was stored";
}

TEST_F(ChatApi, ConcurrentSendersLoseNothing) {
  const Device devices[] = {PHONE, LAPTOP, LAPTOP_EDGE, ADMIN};
  std::vector<std::thread> threads;
  std::atomic<int> acknowledged{0};
  // Two threads share each device, and every thread writes to a recipient of its own: 10 + t runs
  // from 10 to 17, always two digits, which keeps the fingerprints the same length.
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because every thread is joined before those objects go away.
    threads.emplace_back([&, t] {
      const Device& from = devices[t % 4];
      for (int i = 0; i < 15; ++i) {
        json body = {{"to_fingerprint", "10.0.0.9|00000000000000" + std::to_string(10 + t)},
                     {"text", "thread " + std::to_string(t) + " #" + std::to_string(i)}};
        // Calls dispatch directly, since send() would change the shared clock from several threads
        // at once. With the clock still, all messages carry the same timestamp, and none may be
        // dropped for that.
        auto r = dispatch(services, from.ip, request("POST", "/api/chat/send", {{"User-Agent", from.user_agent}}, body.dump()));
        if (r.status == 200) ++acknowledged;
        // Readers run alongside the writers.
        dispatch(services, from.ip, request("GET", "/api/chat/users", {{"User-Agent", from.user_agent}}));
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads times 15 messages. The same 120 is then looked for in the file and in a second store
  // loaded from it, so an acknowledged message must also have reached the disk and be readable
  // again.
  EXPECT_EQ(acknowledged.load(), 120);
  EXPECT_EQ(json::parse(messages_file()).size(), 120u);
  ChatStore reloaded(home.data_dir() / "chat_messages.json", home.data_dir() / "chat_aliases.json",
                     core::chat_media_dir());
  EXPECT_EQ(reloaded.with_messages([](const std::vector<ChatMessage>& list) { return list.size(); }), 120u);
}

}  // namespace
}  // namespace tarnwell::chat

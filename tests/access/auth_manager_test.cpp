/*
 * Checks how AuthManager admits, blocks, names and remembers addresses, under a clock the tests
 * move by hand. The fixture gives each test its own directory and start time. Managers made within
 * one test share the file there, so making a second one shows what the first saved and what it
 * kept only in memory.
 */
#include "access/auth_manager.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/atomic_file.h"
#include "support/test_env.h"

namespace tarnwell::access {
namespace {
using testing::TempDir;

struct AuthFixture : ::testing::Test {
  TempDir dir;
  // Built from dir, so it has to be declared after it.
  std::filesystem::path file = dir.path() / "auth.json";
  double now = 1'700'000'000.0;
  // The lambda reads the fixture's now at each call, so moving the clock also reaches managers
  // already made.
  AuthManager make() { return AuthManager(file, [this] { return now; }); }
};

TEST_F(AuthFixture, LocalAddressesAreAdmittedOnlyWhenDirect) {
  auto auth = make();
  for (const char* ip : {"127.0.0.1", "localhost", "::1"}) {
    EXPECT_TRUE(auth.is_authorized(ip, false)) << ip;
    EXPECT_FALSE(auth.is_authorized(ip, true)) << ip << " through a proxy is like any address";
  }
  EXPECT_FALSE(auth.is_authorized("192.168.1.20"));
}

TEST_F(AuthFixture, StatesMoveAsTheOperationsSay) {
  auto auth = make();
  EXPECT_TRUE(auth.add_request("192.168.1.20", "UA"));
  EXPECT_TRUE(auth.is_pending("192.168.1.20"));
  // The blanks must not make this another address: the checks that follow use the bare form.
  auth.approve_ip(" 192.168.1.20 ");
  EXPECT_FALSE(auth.is_pending("192.168.1.20"));
  EXPECT_TRUE(auth.is_authorized("192.168.1.20"));
  // Rejecting an approved address has to take it off the one list as well as put it on the other.
  auth.reject_ip("192.168.1.20");
  EXPECT_FALSE(auth.is_authorized("192.168.1.20"));
  EXPECT_TRUE(auth.is_blacklisted("192.168.1.20"));
  EXPECT_FALSE(auth.add_request("192.168.1.20")) << "a blocked address gets no pending entry";
  EXPECT_FALSE(auth.is_pending("192.168.1.20"));
  auth.set_user_alias("192.168.1.20", "Phone");
  auth.remove_ip("192.168.1.20");
  EXPECT_FALSE(auth.is_blacklisted("192.168.1.20"));
  EXPECT_EQ(auth.get_user_alias("192.168.1.20"), "") << "remove forgets the alias";
  auth.approve_ip("10.0.0.9");
  EXPECT_TRUE(auth.is_authorized("10.0.0.9")) << "approval needs no request first";
}

TEST_F(AuthFixture, PendingEntriesExpireWhenReadAfterSixHundredSeconds) {
  auto auth = make();
  auth.add_request("10.0.0.1", "A");
  now += 300;
  auth.add_request("10.0.0.2", "B");
  now += 300;  // the first is exactly 600 s old: still there
  auto pending = auth.get_pending_requests();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].first, "10.0.0.1");
  EXPECT_EQ(pending[0].second.user_agent, "A");
  // The ages are now 600.5 s and 300.5 s, so only the first entry goes.
  now += 0.5;
  pending = auth.get_pending_requests();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].first, "10.0.0.2");
  // The second entry is now 1300.5 s old, but nothing has read the list since, so it is still
  // stored.
  now += 1000;
  EXPECT_TRUE(auth.is_pending("10.0.0.2")) << "is_pending does not look at the age";
}

TEST_F(AuthFixture, ThePendingListStaysBounded) {
  auto auth = make();
  // Full: each new address drops the one waiting longest.
  for (std::size_t i = 0; i <= MAX_PENDING_REQUESTS; ++i) {
    EXPECT_TRUE(auth.add_request("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), "UA"));
    // Gives each entry its own time, so which one waited longest is clear; all steps together stay
    // far below the expiry.
    now += 0.01;
  }
  EXPECT_FALSE(auth.is_pending("10.1.0.0"));
  EXPECT_TRUE(auth.is_pending("10.1.0.1"));
  EXPECT_TRUE(auth.is_pending("10.1.1.0"));
  auto pending = auth.get_pending_requests();
  ASSERT_EQ(pending.size(), MAX_PENDING_REQUESTS);
  EXPECT_EQ(pending.front().first, "10.1.0.1");
  EXPECT_EQ(pending.back().first, "10.1.1.0");

  // A new request first drops those past their 600 seconds, without a read of the list.
  now += PENDING_EXPIRY_SEC + 1;
  EXPECT_TRUE(auth.add_request("10.2.0.1"));
  // is_pending ignores age, so a false answer here proves the entry was really removed.
  EXPECT_FALSE(auth.is_pending("10.1.0.1"));
  EXPECT_FALSE(auth.is_pending("10.1.1.0"));

  // What a device sends is kept to sensible lengths.
  const std::string longest(MAX_PENDING_ADDRESS_BYTES, '7');
  EXPECT_TRUE(auth.add_request(longest, std::string(MAX_PENDING_USER_AGENT_BYTES + 100, 'u')));
  // Refused, not shortened: cut to the limit it would coincide with the entry just added.
  EXPECT_FALSE(auth.add_request(longest + "7", "UA")) << "no address is that long";
  EXPECT_FALSE(auth.is_pending(longest + "7"));
  // One byte over the limit, which falls between the two bytes of the last character; the whole
  // character has to go.
  std::string agent = std::string(MAX_PENDING_USER_AGENT_BYTES - 1, 'u') + "\xC3\xA9";  // ends inside the cut
  EXPECT_TRUE(auth.add_request("10.2.0.2", agent));
  pending = auth.get_pending_requests();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[1].second.user_agent, std::string(MAX_PENDING_USER_AGENT_BYTES, 'u'));
  EXPECT_EQ(pending[2].second.user_agent, std::string(MAX_PENDING_USER_AGENT_BYTES - 1, 'u'))
      << "never half a character";
}

TEST_F(AuthFixture, AliasesAreTrimmedAndBlankNamesRemove) {
  auto auth = make();
  EXPECT_FALSE(auth.set_user_alias("  ", "x"));
  EXPECT_TRUE(auth.set_user_alias("10.0.0.1", "  Laptop  "));
  EXPECT_EQ(auth.get_user_alias("10.0.0.1"), "Laptop");
  EXPECT_TRUE(auth.set_user_alias("10.0.0.1", "   "));
  EXPECT_EQ(auth.get_user_alias("10.0.0.1"), "");
}

TEST_F(AuthFixture, ListsAndAliasesPersistButPendingDoesNot) {
  {
    auto auth = make();
    auth.approve_ip("10.0.0.1");
    auth.reject_ip("10.0.0.2");
    auth.set_user_alias("10.0.0.1", "Caf\u00e9");
    auth.add_request("10.0.0.3");
  }
  std::string text;
  core::read_whole_file(file, text);
  // Looks for the escaped form, a backslash and u00e9, so the file holds the accent as plain
  // ASCII.
  EXPECT_NE(text.find("Caf\\u00e9"), std::string::npos);
  auto auth = make();
  EXPECT_TRUE(auth.is_authorized("10.0.0.1"));
  EXPECT_TRUE(auth.is_blacklisted("10.0.0.2"));
  EXPECT_EQ(auth.get_user_alias("10.0.0.1"), "Caf\u00e9");
  EXPECT_FALSE(auth.is_pending("10.0.0.3"));
}

TEST_F(AuthFixture, LoadingDropsBlankAliasesAndSurvivesBadFiles) {
  // The temporary stream closes at the end of the statement, so the text is on disk before make()
  // reads it.
  std::ofstream(file) << R"({"whitelist": ["10.0.0.1"], "user_aliases": {"10.0.0.1": "  ", "10.0.0.2": " Tab "}})";
  {
    auto auth = make();
    EXPECT_TRUE(auth.is_authorized("10.0.0.1"));
    EXPECT_EQ(auth.user_aliases().size(), 1u);
    EXPECT_EQ(auth.get_user_alias("10.0.0.2"), "Tab");
  }
  std::ofstream(file) << "{ not json";
  ::testing::internal::CaptureStdout();
  // Loading happens while the manager is made, so the capture has to begin before this line.
  auto auth = make();
  std::string out = ::testing::internal::GetCapturedStdout();
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(out.rfind("Error loading auth: ", 0), 0u) << out;
  EXPECT_TRUE(auth.whitelist().empty());
}

}  // namespace
}  // namespace tarnwell::access

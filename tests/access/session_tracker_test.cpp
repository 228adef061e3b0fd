/*
 * Checks SessionTracker's two jobs: deciding who may upload, and keeping a bounded table of recent
 * sessions for the admin view. Permission changes go in through apply_admin_update, which also
 * needs an AuthManager to know the permitted addresses, and come back through can_upload or the
 * saved JSON file. Sessions go in through touch and come back through sessions() or the admin
 * snapshot. Tracker and AuthManager read one hand-moved clock, so idle times and expiry are exact.
 */
#include "access/session_tracker.h"

#include <gtest/gtest.h>

#include <fstream>

#include "access/auth_manager.h"
#include "access/client_identity.h"
#include "core/atomic_file.h"
#include "support/test_env.h"

namespace tarnwell::access {
namespace {
using nlohmann::json;
using testing::TempDir;

constexpr const char* UA = "Mozilla/5.0 (Linux; Android 13) Chrome/120 Mobile Safari/537.36";

struct TrackerFixture : ::testing::Test {
  TempDir dir;
  std::filesystem::path file = dir.path() / "client_permissions.json";
  double now = 1'700'000'000.0;
  // Uses dir in its initialiser, so it has to stay declared after it.
  AuthManager auth{dir.path() / "auth.json", [this] { return now; }};
  SessionTracker make() { return SessionTracker(file, [this] { return now; }); }
  // Reads the file anew on each call, so it shows what the latest update wrote, not what the
  // tracker holds in memory.
  json saved() {
    std::string text;
    core::read_whole_file(file, text);
    return json::parse(text);
  }
};

TEST_F(TrackerFixture, CanUploadTestsSwitchThenAddressThenDevice) {
  auto tracker = make();
  auth.approve_ip("10.0.0.5");
  EXPECT_EQ(tracker.can_upload("10.0.0.5", UA), std::make_pair(true, std::string()));
  // Each update in this test adds a rule and leaves the earlier ones in force. The reason changes
  // from device to address to global switch, which shows that the later rules are tested first.
  tracker.apply_admin_update({{"devices_download_only", {fingerprint_for("10.0.0.5", UA)}}}, auth);
  // The mapped form has to lead to the same fingerprint, so the address is normalised before the
  // device is looked up.
  EXPECT_EQ(tracker.can_upload("::ffff:10.0.0.5", UA).second, "This device/browser is restricted to download only.");
  // A device rule is bound to the user agent too: another browser at the same address is not
  // affected.
  EXPECT_TRUE(tracker.can_upload("10.0.0.5", "other browser").first);
  tracker.apply_admin_update({{"ips_download_only", {"10.0.0.5"}}}, auth);
  EXPECT_EQ(tracker.can_upload("10.0.0.5", UA).second, "This IP is restricted to download only.");
  tracker.apply_admin_update({{"global_upload_disabled", true}}, auth);
  EXPECT_EQ(tracker.can_upload("10.0.0.5", UA).second, "Administrator has disabled uploads for everyone.");
}

struct TruthCase {
  json value;
  bool disabled;
};

TEST_F(TrackerFixture, GlobalSwitchTakesTheTruthOfAnyValue) {
  auto tracker = make();
  // Zero, null and empty values count as false and the rest as true. So the text "false" is true
  // because it is not empty, and [0] because it has an element.
  const TruthCase cases[] = {{false, false}, {nullptr, false}, {0, false},         {"", false},
                             {json::array(), false}, {json::object(), false}, {true, true}, {"false", true},
                             {1, true},     {json::array({0}), true}, {0.5, true}};
  for (const auto& c : cases) {
    tracker.apply_admin_update({{"global_upload_disabled", c.value}}, auth);
    // No address or device rule exists here, so the switch alone decides the answer.
    EXPECT_EQ(!tracker.can_upload("127.0.0.1", "").first, c.disabled) << c.value.dump();
  }
}

TEST_F(TrackerFixture, AddressRestrictionsOnlyReachPermittedAddresses) {
  auto tracker = make();
  auth.approve_ip("10.0.0.5");
  // null, false and 0 are passed over without an error, unlike the number 5 in
  // BadUpdatesStopWhereTheyAre.
  tracker.apply_admin_update({{"ips_download_only", {"10.0.0.5", "10.0.0.6", nullptr, false, 0}}}, auth);
  EXPECT_FALSE(tracker.can_upload("10.0.0.5", "").first);
  EXPECT_TRUE(tracker.can_upload("10.0.0.6", "").first) << "not on the whitelist: skipped without notice";
  // The blanks are trimmed before the lookup; otherwise the restriction would stay.
  tracker.apply_admin_update({{"ips_allow_upload", {" 10.0.0.5 "}}}, auth);
  EXPECT_TRUE(tracker.can_upload("10.0.0.5", "").first);
}

TEST_F(TrackerFixture, BulkUpdates) {
  auto tracker = make();
  auth.approve_ip("10.0.0.5");
  // The bulk step covers the whitelist and also the three local names, which were never approved.
  tracker.apply_admin_update({{"bulk", "all_download_only"}, {"devices_download_only", {"x|1"}}}, auth);
  for (const char* ip : {"10.0.0.5", "127.0.0.1", "::1", "localhost"})
    EXPECT_FALSE(tracker.can_upload(ip, "").first) << ip;
  // Sorted as text, by byte: digits come before the colon, and the colon before letters.
  EXPECT_EQ(saved()["download_only_ips"], json({"10.0.0.5", "127.0.0.1", "::1", "localhost"}));
  EXPECT_EQ(saved()["download_only_devices"], json({"x|1"})) << "devices are applied after the bulk step";

  // The switch is turned on in the same update, yet ends up off, so the bulk step runs after it
  // and clears all three settings.
  tracker.apply_admin_update({{"global_upload_disabled", true}, {"bulk", "all_allow_upload"}}, auth);
  EXPECT_TRUE(tracker.can_upload("10.0.0.5", "").first);
  EXPECT_EQ(saved(), json({{"upload_disabled_globally", false},
                           {"download_only_ips", json::array()},
                           {"download_only_devices", json::array()}}));
}

TEST_F(TrackerFixture, DeviceListsAreTrimmedTextAndSortedOnDisk) {
  auto tracker = make();
  // Blank entries vanish and the number 7 becomes the text "7".
  tracker.apply_admin_update({{"devices_download_only", {" b|2 ", "a|1", "", "   ", 7}}}, auth);
  EXPECT_EQ(saved()["download_only_devices"], json({"7", "a|1", "b|2"}));
  // Trimmed as when it was added, so it finds the stored "b|2".
  tracker.apply_admin_update({{"devices_allow_upload", {"b|2 "}}}, auth);
  EXPECT_EQ(saved()["download_only_devices"], json({"7", "a|1"}));
}

TEST_F(TrackerFixture, BadUpdatesStopWhereTheyAre) {
  auto tracker = make();
  auth.approve_ip("10.0.0.5");
  EXPECT_THROW(tracker.apply_admin_update(json::array(), auth), BadUpdate);
  // The switch and the first address are good; the number 5 then throws midway.
  EXPECT_THROW(tracker.apply_admin_update({{"global_upload_disabled", true}, {"ips_download_only", {"10.0.0.5", 5}}},
                                          auth),
               BadUpdate);
  EXPECT_FALSE(tracker.can_upload("10.0.0.5", "").first) << "what was applied before the bad value stays";
  // Saving comes after the last step, so a failed update leaves memory changed and the disk as it
  // was.
  EXPECT_FALSE(std::filesystem::exists(file)) << "nothing is written for a failed update";
}

TEST_F(TrackerFixture, PermissionsAreReadBackNormalised) {
  // Written by hand in the mapped form, before the tracker is made and reads it.
  std::ofstream(file) << R"({"upload_disabled_globally": false, "download_only_ips": ["::ffff:10.0.0.5"],
                             "download_only_devices": ["d|1"]})";
  auto tracker = make();
  EXPECT_EQ(tracker.can_upload("10.0.0.5", "").second, "This IP is restricted to download only.");
}

TEST_F(TrackerFixture, SessionsKeepFirstPlaceAndExpireAfterFortyEightHours) {
  auto tracker = make();
  tracker.touch("10.0.0.1", UA, "/files?x=1");
  now += 1;
  tracker.touch("10.0.0.2", "", "/");
  now += 1;
  // Normalises to the first address, so it updates that session's path and time without moving it
  // behind the second.
  tracker.touch("::ffff:10.0.0.1", UA, "/send");
  auto sessions = tracker.sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].ip, "10.0.0.1");
  EXPECT_EQ(sessions[0].last_path, "/send");
  EXPECT_EQ(sessions[0].device, "Android");
  EXPECT_EQ(sessions[1].device, "Desktop");
  EXPECT_EQ(sessions[1].browser, "Unknown");
  // 172800 s are 48 hours. The ages are now 172800.5 s and 171801.5 s plus 1000 s, so both
  // sessions are past the limit.
  now += 172800.5;  // 10.0.0.2 was seen 1 s before 10.0.0.1
  EXPECT_EQ(tracker.sessions().size(), 0u);
}

TEST_F(TrackerFixture, ABrowserChangingItsUserAgentCannotGrowTheTable) {
  auto tracker = make();
  // One address, a new user agent every second: it keeps its most recent sessions.
  for (int i = 0; i < 200; ++i, now += 1) tracker.touch("10.0.0.7", "agent " + std::to_string(i), "/");
  // Only 200 s have passed since the first touch, so it is the cap per address that removed
  // sessions, not their age.
  tracker.touch("10.0.0.8", UA, "/");
  auto sessions = tracker.sessions();
  ASSERT_EQ(sessions.size(), MAX_SESSIONS_PER_ADDRESS + 1);
  // Agents 0 to 199 were seen, so the oldest of the last N is number 200 - N.
  EXPECT_EQ(sessions.front().user_agent, "agent " + std::to_string(200 - MAX_SESSIONS_PER_ADDRESS));
  EXPECT_EQ(sessions.back().ip, "10.0.0.8") << "another address keeps its session";

  // Many addresses: the table keeps the most recent overall.
  for (std::size_t i = 0; i < MAX_SESSIONS + 10; ++i, now += 1)
    tracker.touch("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), UA, "/");
  // Each of these addresses was seen once, so the cap per address plays no part and only the
  // overall limit drops entries.
  sessions = tracker.sessions();
  EXPECT_EQ(sessions.size(), MAX_SESSIONS);
  // The last i of the loop is MAX_SESSIONS + 9, split into octets in the same way.
  EXPECT_EQ(sessions.back().ip, "10.1." + std::to_string((MAX_SESSIONS + 9) / 250) + "." +
                                    std::to_string((MAX_SESSIONS + 9) % 250));
}

TEST_F(TrackerFixture, LongUserAgentsAndPathsAreKeptCutButNamedWhole) {
  auto tracker = make();
  std::string long_agent = UA + std::string(70000, 'x');
  std::string path = "/" + std::string(70000, 'p');
  tracker.touch("10.0.0.9", long_agent, path);
  tracker.touch("10.0.0.9", long_agent + "y", path);  // differs only past the cut
  auto sessions = tracker.sessions();
  ASSERT_EQ(sessions.size(), 2u) << "the fingerprint is made from the whole user agent";
  // The stored user agent is cut, so the fingerprint has to be made before the cut and cannot be
  // recomputed from the session.
  EXPECT_EQ(sessions[0].fingerprint, fingerprint_for("10.0.0.9", long_agent));
  EXPECT_EQ(sessions[0].user_agent.size(), MAX_SESSION_USER_AGENT_BYTES);
  EXPECT_EQ(sessions[0].last_path.size(), MAX_SESSION_PATH_BYTES);
  // A cut never ends inside a character.
  tracker.touch("10.0.0.10", std::string(MAX_SESSION_USER_AGENT_BYTES - 1, 'a') + "\xC3\xA9", "/");
  // The two-byte character would straddle the limit, so the kept text is one byte shorter than
  // allowed.
  EXPECT_EQ(tracker.sessions().back().user_agent, std::string(MAX_SESSION_USER_AGENT_BYTES - 1, 'a'));
}

TEST_F(TrackerFixture, SnapshotReportsOnlineAndIdleTexts) {
  auto tracker = make();
  struct IdleCase {
    double idle;
    bool online;
    // Null means that the session must be gone from the snapshot.
    const char* status;
  };
  // Exactly 300 s is already offline. Larger units are cut, not rounded: 3599 s is 59m, and 7300 s
  // is 2h.
  const IdleCase cases[] = {{299.9, true, "Online"},
                            {300, false, "Offline \u00b7 last activity 5m ago"},
                            {3599, false, "Offline \u00b7 last activity 59m ago"},
                            {7300, false, "Offline \u00b7 last activity 2h ago"},
                            {172800 + 1, false, nullptr}};
  for (const auto& c : cases) {
    // Touching the same client again restarts its idle time, so the waits of the cases do not add
    // up.
    tracker.touch("10.0.0.1", UA, "/");
    now += c.idle;
    auto snap = tracker.get_admin_snapshot();
    EXPECT_EQ(snap["online_threshold_sec"], 300);
    EXPECT_EQ(snap["server_time"], now);
    if (!c.status) {
      EXPECT_TRUE(snap["sessions"].empty()) << "48 hours and a second: gone";
      continue;
    }
    ASSERT_EQ(snap["sessions"].size(), 1u);
    auto s = snap["sessions"][0];
    EXPECT_EQ(s["online"], c.online) << c.idle;
    EXPECT_EQ(s["status_text"], c.status) << c.idle;
    // Cut to whole seconds: 299.9 gives 299.
    EXPECT_EQ(s["seconds_since_activity"], static_cast<long long>(c.idle));
    // The address was never approved in auth, so this flag reflects the upload rules alone, not
    // admission.
    EXPECT_EQ(s["upload_allowed"], true);
    EXPECT_EQ(s["download_only_device"], false);
  }
}

TEST_F(TrackerFixture, SecondsSinceActivityIsNeverNegative) {
  auto tracker = make();
  tracker.touch("10.0.0.1", UA, "/");
  now -= 5;  // the clock went back
  // The plain difference would be -5; it is held at 0.
  EXPECT_EQ(tracker.get_admin_snapshot()["sessions"][0]["seconds_since_activity"], 0);
}

}  // namespace
}  // namespace tarnwell::access

// How the window names devices: labels, the waiting line, the user agent last
// seen from an address, and the bounded memory of agents seen waiting.
#include <QTest>

#include "desktop/device_names.h"

using namespace tarnwell;
using namespace tarnwell::desktop;

// Calls the naming functions and AgentMemory directly, without building a window. The names table
// drives both device_name and waiting_line, so each row shows where the two agree and where they
// differ.
class DeviceNamesTest : public QObject {
  Q_OBJECT

 private slots:
  void names_data() {
    QTest::addColumn<QString>("alias");
    QTest::addColumn<bool>("agent_known");
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("waiting");
    const QString pixel = "Mozilla/5.0 (Linux; Android 14; Pixel 8) Chrome/120.0 Mobile Safari/537.36";
    QTest::newRow("label") << "" << true << pixel << "Android - Chrome"
                           << "Android - Chrome at 10.0.0.2 wants to connect";
    QTest::newRow("alias first") << "Kitchen" << true << pixel << "Kitchen" << "Kitchen at 10.0.0.2 wants to connect";
    // The alias is 20 characters long and the expected name is its first 13, "Twenty charac"; the
    // waiting line must use the same cut form.
    QTest::newRow("long alias cut") << "Twenty characters!!!" << true << pixel << "Twenty charac"
                                    << "Twenty charac at 10.0.0.2 wants to connect";
    // An agent that is known but empty still yields a label, whereas the next row, with no agent
    // at all, yields an empty name.
    QTest::newRow("empty agent") << "" << true << "" << "Desktop - Unknown"
                                 << "Desktop - Unknown at 10.0.0.2 wants to connect";
    QTest::newRow("nothing known") << "" << false << "" << "" << "Desktop - Unknown at 10.0.0.2 wants to connect";
  }
  void names() {
    QFETCH(QString, alias);
    QFETCH(bool, agent_known);
    QFETCH(QString, agent);
    QFETCH(QString, name);
    QFETCH(QString, waiting);
    // The optional keeps "seen with an empty agent" apart from "never seen". waiting_line takes a
    // plain string, so for it both cases look alike and give "Desktop - Unknown".
    const std::optional<std::string> known = agent_known ? std::optional(agent.toStdString()) : std::nullopt;
    QCOMPARE(QString::fromStdString(device_name(alias.toStdString(), known)), name);
    QCOMPARE(QString::fromStdString(waiting_line("10.0.0.2", alias.toStdString(), agent.toStdString())), waiting);
  }

  void the_latest_session_names_an_address() {
    // The session with last_seen 200 stands before the one with 100 for the same address. Code
    // that let later entries overwrite earlier ones would answer "older" here.
    std::vector<access::SessionRecord> sessions(3);
    sessions[0].ip = "10.0.0.5";
    sessions[0].user_agent = "newer";
    sessions[0].last_seen = 200;
    sessions[1].ip = "10.0.0.5";
    sessions[1].user_agent = "older";
    sessions[1].last_seen = 100;
    sessions[2].ip = "10.0.0.6";
    sessions[2].user_agent = "other";
    sessions[2].last_seen = 50;
    const auto latest = latest_agents(sessions);
    QCOMPARE(latest.size(), std::size_t(2));
    QCOMPARE(latest.at("10.0.0.5"), std::string("newer"));
    QCOMPARE(latest.at("10.0.0.6"), std::string("other"));
  }

  void memory_of_agents_is_bounded() {
    AgentMemory memory;
    memory.remember("10.0.0.1", "first");
    for (std::size_t i = 0; i < AgentMemory::MAX_REMEMBERED; ++i)
      memory.remember("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), "x");
    QVERIFY(!memory.find("10.0.0.1"));  // the one remembered longest ago went
    QCOMPARE(memory.find("10.1.0.0"), std::optional<std::string>("x"));
    // Remembering again refreshes an address: the next one to go is the one after it.
    memory.remember("10.1.0.0", "again");
    memory.remember("10.2.0.0", "new");
    QCOMPARE(memory.find("10.1.0.0"), std::optional<std::string>("again"));
    QVERIFY(!memory.find("10.1.0.1"));
    // Still present, so adding one address to a full memory drops just one.
    QCOMPARE(memory.find("10.1.0.2"), std::optional<std::string>("x"));
    QCOMPARE(memory.find("10.2.0.0"), std::optional<std::string>("new"));
  }
};

QTEST_MAIN(DeviceNamesTest)
#include "device_names_test.moc"

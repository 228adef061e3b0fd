// A stop of the server ends every child program with its whole process group,
// whether the child ends at SIGTERM or has to be killed, and lets none start
// until children are allowed again.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <thread>

#include "support/test_env.h"
#include "tools/child_process.h"
#include "tools/tool_fixtures.h"
#include "tools/tool_reply.h"

namespace tarnwell::tools {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  std::optional<ChildResult> result;
  int status = 0;
  std::string error;
};

Outcome run(const std::vector<std::string>& argv) {
  Outcome o;
  try {
    o.result = run_child(argv, std::chrono::seconds(60));
  } catch (const ToolError& e) {
    o.status = e.status;
    o.error = e.what();
  }
  return o;
}

std::size_t lines_in(const fs::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

struct ChildStop : ::testing::Test {
  testing::TempDir dir;
  void SetUp() override { ASSERT_EQ(running_children(), 0); }
  void TearDown() override { allow_children(); }
};

TEST_F(ChildStop, EndsEveryGroupAndRefusesNewChildrenUntilAllowed) {
  struct Case {
    const char* what;
    std::string script_head;  // before the child starts a grandchild and waits for it
  } cases[] = {
      {"ends at SIGTERM", ""},
      {"ignores SIGTERM, as its grandchild does", "trap '' TERM\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path pids = dir.path() / "pids";
    fs::remove(pids);
    const std::string script = c.script_head + "echo $$ >> '" + pids.string() + "'\nsleep 60 &\necho $! >> '" +
                               pids.string() + "'\nwait\nwait\n";
    // Two runs at once, as two tool requests would have.
    Outcome outcomes[2];
    std::thread runs[2];
    for (int i = 0; i < 2; ++i) runs[i] = std::thread([&, i] { outcomes[i] = run({"/bin/sh", "-c", script}); });
    for (int i = 0; i < 1000 && lines_in(pids) < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(running_children(), 2);

    stop_children(std::chrono::milliseconds(300));
    EXPECT_EQ(running_children(), 0) << "every child is reaped when the stop returns";
    fixtures::expect_processes_ended(pids, 4);
    for (auto& t : runs) t.join();
    for (const auto& o : outcomes) {
      EXPECT_FALSE(o.result) << "a run ended by the stop fails";
      EXPECT_EQ(o.status, 503);
      EXPECT_EQ(o.error, "The server is stopping");
    }

    const fs::path started = dir.path() / "started";
    Outcome refused = run({"/bin/sh", "-c", "touch '" + started.string() + "'"});
    EXPECT_EQ(refused.status, 503) << "no child starts while stopped";
    EXPECT_FALSE(fs::exists(started));

    allow_children();
    Outcome again = run({"/bin/sh", "-c", "touch '" + started.string() + "'"});
    ASSERT_TRUE(again.result) << again.error;
    EXPECT_EQ(again.result->exit_status, 0);
    EXPECT_TRUE(fs::exists(started));
    fs::remove(started);
  }
}

TEST_F(ChildStop, ChildrenThatEndOnTheirOwnAreForgotten) {
  for (const char* code : {"0", "3"}) {
    Outcome o = run({"/bin/sh", "-c", std::string("exit ") + code});
    ASSERT_TRUE(o.result) << o.error;
    EXPECT_EQ(o.result->exit_status, std::stoi(code));
  }
  EXPECT_EQ(running_children(), 0);
  stop_children(std::chrono::milliseconds(300));  // nothing to end: returns at once
  EXPECT_EQ(running_children(), 0);
}

}  // namespace
}  // namespace tarnwell::tools

// A stop of the server ends the child programs of its requests, and leaves
// children allowed again once no request of it is left.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/server_lifecycle.h"
#include "app/services.h"
#include "support/test_env.h"
#include "tools/child_process.h"
#include "tools/tool_reply.h"

namespace tarnwell::app {
namespace {

struct QuietObserver : LifecycleObserver {
  std::vector<std::string> lines;
  void log(core::LogLevel, const std::string& message) override { lines.push_back(message); }
  void update_status(bool) override {}
  void on_server_started() override {}
};

TEST(LifecycleStop, EndsRunningChildrenAndAllowsThemAgainAfterwards) {
  testing::TestHome home;
  std::filesystem::create_directories(home.data_dir());
  std::ofstream(home.data_dir() / "config.json") << R"({"port": 0})";
  auto services = load_services();
  QuietObserver observer;
  ServerLifecycle lifecycle(services, observer, [](std::function<void()>) {});
  lifecycle.start_server();

  int status = 0;
  std::thread tool([&] {
    try {
      tools::run_child({"/bin/sleep", "60"}, std::chrono::seconds(60));
    } catch (const tools::ToolError& e) {
      status = e.status;
    }
  });
  for (int i = 0; i < 1000 && tools::running_children() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(tools::running_children(), 1);
  lifecycle.stop_server();
  EXPECT_EQ(tools::running_children(), 0) << "the stop waits for the child's end";
  tool.join();
  EXPECT_EQ(status, 503) << "the run ended by the stop fails";
  EXPECT_EQ(observer.lines.back(), "Server stopped by user");

  auto after = tools::run_child({"/bin/sh", "-c", "exit 4"}, std::chrono::seconds(60));
  EXPECT_EQ(after.exit_status, 4) << "with no request left, children run again";
}

}  // namespace
}  // namespace tarnwell::app

#pragma once
// A child program with its standard output read line by line, for tests that
// run the real binary.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell::testing {

class ChildProcess {
 public:
  // Starts `argv[0]` with `env` added to (or replacing in) the environment.
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  ~ChildProcess();  // kills the child if it still runs

  // The next line of standard output, or nullopt after `timeout` or at the end.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads lines until one contains `text`; returns it, or nullopt.
  std::optional<std::string> wait_for(const std::string& text,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Every line read so far.
  const std::vector<std::string>& lines() const { return lines_; }

  void signal(int sig);
  // Waits for the exit; returns the exit status, or -1 after the timeout.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
  bool exited_ = false;
};

}  // namespace tarnwell::testing

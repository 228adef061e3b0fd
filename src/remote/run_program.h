#pragma once
// Runs an outside program as a child process: its arguments go to it as they
// are (no shell), standard input is empty, standard output and standard error
// are captured, and it is killed when it runs too long.
#include <chrono>
#include <string>
#include <vector>

namespace tarnwell::remote {

struct ProgramRun {
  enum class Outcome { exited, not_found, timed_out, failed };
  Outcome outcome = Outcome::failed;
  int exit_status = -1;  // for `exited`; a signal's death counts as 128 + signal
  std::string out;       // standard output, cut at the limit
  std::string err;       // standard error, cut at the limit
  std::string error;     // for `failed`: what went wrong
};

// argv[0] is looked up on PATH. Only descriptors 0 to 2 reach the child.
ProgramRun run_program(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                       std::size_t output_limit = 1 << 20);

}  // namespace tarnwell::remote

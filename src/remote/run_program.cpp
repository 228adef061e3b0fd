/*
 * Starts a child process with posix_spawnp, collects its two output streams through pipes and
 * reports how it ended. After the start, draining the pipes and waiting for the exit status share
 * one deadline. Running past it in either stage leads to a kill and a last wait, so that no zombie
 * stays behind. Errors met on the way return early with a text in `error`.
 */
#include "remote/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tarnwell::remote {

namespace {
// Closes its descriptor at the end of the scope, so the early returns below leak none. Some ends
// are closed sooner by hand; the -1 left behind keeps the destructor from closing a number that
// has been reused since.
struct Fd {
  int fd = -1;
  ~Fd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::string errno_text(int code) { return std::strerror(code); }
}  // namespace

ProgramRun run_program(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                       std::size_t output_limit) {
  ProgramRun run;
  if (argv.empty()) {
    run.error = "no program given";
    return run;
  }
  for (const auto& a : argv) {
    // A program receives its arguments as C strings, so one with a NUL inside would arrive cut
    // short.
    if (a.find('\0') != std::string::npos) {
      run.error = "an argument holds a NUL character";
      return run;
    }
  }
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipe ends out of children that other threads start meanwhile. The
  // copies that dup2 makes as descriptors 1 and 2 do not carry the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    run.error = errno_text(errno);
    return run;
  }
  Fd out_read{out_pipe[0]}, out_write{out_pipe[1]};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    run.error = errno_text(errno);
    return run;
  }
  Fd err_read{err_pipe[0]}, err_write{err_pipe[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // sockets and stores stay with the server

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Ignored signals and the signal mask survive an exec. The child gets the default action for
  // these three and an empty mask, whatever the server has set for itself.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns its error code, so rc is examined here and not errno.
  if (rc != 0) {
    run.outcome = rc == ENOENT ? ProgramRun::Outcome::not_found : ProgramRun::Outcome::failed;
    run.error = errno_text(rc);
    return run;
  }
  // End of file arrives only when the last write end is closed, so the parent must give up its own
  // or the loop below would run to the deadline.
  out_write.close();
  err_write.close();

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed_out = false;
  char buffer[8192];
  while (out_read.fd >= 0 || err_read.fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    // A child blocks when a pipe it writes to is full, so both streams are watched together. A
    // stream that has ended is left out, and the arrays stay packed from index 0.
    pollfd fds[2];
    nfds_t count = 0;
    Fd* owners[2];
    std::string* sinks[2];
    if (out_read.fd >= 0) {
      fds[count] = {out_read.fd, POLLIN, 0};
      owners[count] = &out_read;
      sinks[count++] = &run.out;
    }
    if (err_read.fd >= 0) {
      fds[count] = {err_read.fd, POLLIN, 0};
      owners[count] = &err_read;
      sinks[count++] = &run.err;
    }
    // Waits a second at most, which also keeps the value within an int; with 60000 ms left it
    // waits up to 1000 and then works out the rest anew.
    int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      // A closed pipe may show as POLLHUP without POLLIN, so any event leads to a read, which then
      // returns 0.
      if (!fds[i].revents) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        // Bytes past the limit are read and dropped, so the child does not stall. With a limit of
        // 1048576 and 1048000 bytes held, a read of 8192 adds 576.
        std::size_t room = output_limit > sinks[i]->size() ? output_limit - sinks[i]->size() : 0;
        sinks[i]->append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        owners[i]->close();
      }
    }
  }

  // A child that closed its outputs may still run: it gets until the deadline.
  int status = 0;
  while (!timed_out) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      break;
    }
    if (done < 0 && errno != EINTR) {
      run.error = errno_text(errno);
      return run;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    ::usleep(5000);
  }
  // The child has not been reaped on any path that leads here, so the pid is still its own and the
  // kill cannot hit another process.
  if (timed_out) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (timed_out) {
    run.outcome = ProgramRun::Outcome::timed_out;
    run.error = "timed out after " + std::to_string(timeout.count()) + " ms";
    return run;
  }
  run.outcome = ProgramRun::Outcome::exited;
  // A child ended by signal 15 gives 143.
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return run;
}

}  // namespace tarnwell::remote

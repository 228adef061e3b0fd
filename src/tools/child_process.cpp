#include "tools/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "tools/tool_reply.h"

extern char** environ;

namespace tarnwell::tools {

namespace {

struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw ToolError(500, "Cannot create a pipe: " + std::string(std::strerror(errno)));
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

void keep_tail(std::string& text) {
  if (text.size() > MAX_CAPTURED_BYTES) text.erase(0, text.size() - MAX_CAPTURED_BYTES);
}

}  // namespace

ChildResult run_child(const std::vector<std::string>& argv, std::chrono::milliseconds time_out) {
  if (argv.empty()) throw ToolError(500, "No program to run");
  Pipe out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write_end, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // sockets and files of the server stay behind
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t no_signals, default_signals;
  sigemptyset(&no_signals);
  sigfillset(&default_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setpgroup(&attributes, 0);  // its own group, so a time-out ends all it started
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int failed = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) throw ToolError(500, "Cannot start " + argv[0] + ": " + std::strerror(failed));
  out.close_write();
  err.close_write();

  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + time_out;
  char buffer[65536];
  while (out.read_end >= 0 || err.read_end >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd fds[2] = {{out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0) {
      // Quiet for a while: a child that has ended while something it started
      // still holds the pipes is done.
      int status_now = 0;
      if (::waitpid(pid, &status_now, WNOHANG) == pid) {
        ::kill(-pid, SIGKILL);
        result.exit_status = WIFEXITED(status_now) ? WEXITSTATUS(status_now) : -1;
        return result;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      Pipe& pipe = i == 0 ? out : err;
      std::string& text = i == 0 ? result.out : result.err;
      if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
        keep_tail(text);
      } else if (n == 0 || errno != EINTR) {
        pipe.close_read();
      }
    }
  }
  // The pipes close when the child (and whatever it started) lets go of them;
  // reap it, stopping the whole group when the time is up.
  int status = 0;
  for (;;) {
    if (result.timed_out) ::kill(-pid, SIGKILL);
    pid_t done = ::waitpid(pid, &status, result.timed_out ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (done == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        result.timed_out = true;
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Grandchildren that kept running after the child ended go with its group.
  ::kill(-pid, SIGKILL);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ChildSlots::ChildSlots(unsigned count) : count_(count ? count : 1) {}

void ChildSlots::acquire() {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return busy_ < count_; });
  ++busy_;
}

void ChildSlots::release() {
  {
    std::lock_guard lock(mutex_);
    --busy_;
  }
  freed_.notify_one();
}

ChildSlots& heavy_child_slots() {
  static ChildSlots SLOTS(std::max(1u, std::thread::hardware_concurrency() / 2));
  return SLOTS;
}

}  // namespace tarnwell::tools

#include "tools/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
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

// The process groups of the children that run: a stop signals each one, and a
// run forgets its child before reaping it, so a signal never reaches a group
// whose number could have been given to another process.
class RunningChildren {
 public:
  // Starts a child through `spawn` (which returns its pid, or -1) unless
  // children are stopped; a stop that comes later sees it.
  template <class Spawn>
  pid_t start(Spawn&& spawn) {
    std::lock_guard guard(mutex_);
    if (refusing_) throw ToolError(503, STOPPING);
    pid_t pid = spawn();
    if (pid > 0) groups_[pid] = false;
    return pid;
  }

  // True when the stop signalled the child's group.
  bool forget(pid_t pid) {
    bool signalled = false;
    {
      std::lock_guard guard(mutex_);
      auto it = groups_.find(pid);
      if (it != groups_.end()) {
        signalled = it->second;
        groups_.erase(it);
      }
    }
    gone_.notify_all();
    return signalled;
  }

  void stop(std::chrono::milliseconds grace) {
    std::unique_lock guard(mutex_);
    refusing_ = true;
    signal_all(guard, SIGTERM);
    if (gone_.wait_for(guard, grace, [&] { return groups_.empty(); })) return;
    signal_all(guard, SIGKILL);
    gone_.wait_for(guard, grace, [&] { return groups_.empty(); });
  }

  void allow() {
    std::lock_guard guard(mutex_);
    refusing_ = false;
  }

  int count() {
    std::lock_guard guard(mutex_);
    return static_cast<int>(groups_.size());
  }

  static constexpr const char* STOPPING = "The server is stopping";

 private:
  void signal_all(std::unique_lock<std::mutex>&, int sig) {
    for (auto& [pid, signalled] : groups_) {
      ::kill(-pid, sig);
      signalled = true;
    }
  }

  std::mutex mutex_;
  std::condition_variable gone_;
  std::map<pid_t, bool> groups_;  // the group's number (its first child's pid), and whether the stop signalled it
  bool refusing_ = false;
};

// Never destroyed: a run that ends while the program exits still finds it.
RunningChildren& running() {
  static auto* CHILDREN = new RunningChildren;
  return *CHILDREN;
}

// Whether the child has ended, leaving it unreaped so its number stays taken;
// `exit_status` is its exit code, or -1 for a signal.
bool has_ended(pid_t pid, bool block, int& exit_status) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) != 0) {
      if (errno == EINTR) continue;
      return true;  // not our child any more: nothing to wait for
    }
    if (info.si_pid == 0) return false;
    exit_status = info.si_code == CLD_EXITED ? info.si_status : -1;
    return true;
  }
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
  posix_spawnattr_setpgroup(&attributes, 0);  // its own group, so a time-out or a stop ends all it started
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int failed = 0;
  pid_t pid = -1;
  try {
    pid = running().start([&] {
      pid_t child = -1;
      failed = ::posix_spawn(&child, argv[0].c_str(), &actions, &attributes, args.data(), environ);
      return failed == 0 ? child : -1;
    });
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) throw ToolError(500, "Cannot start " + argv[0] + ": " + std::strerror(failed));
  out.close_write();
  err.close_write();

  ChildResult result;
  bool ended = false;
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
    // Quiet for a while: a child that has ended while something it started
    // still holds the pipes is done.
    if (ready == 0 && (ended = has_ended(pid, false, result.exit_status))) break;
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
  // wait for its end, stopping the whole group when the time is up.
  while (!ended) {
    if (result.timed_out) ::kill(-pid, SIGKILL);
    ended = has_ended(pid, result.timed_out, result.exit_status);
    if (!ended) {
      if (std::chrono::steady_clock::now() >= deadline)
        result.timed_out = true;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Grandchildren that kept running after the child ended go with its group,
  // while the child's number still names the group; then it is reaped.
  ::kill(-pid, SIGKILL);
  bool stopped = running().forget(pid);
  ::waitpid(pid, nullptr, 0);
  if (stopped) throw ToolError(503, RunningChildren::STOPPING);
  return result;
}

void stop_children(std::chrono::milliseconds grace) { running().stop(grace); }
void allow_children() { running().allow(); }
int running_children() { return running().count(); }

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

/*
 * Moves bytes between one handler thread and one socket, trying each transfer without blocking at
 * first. When a call in read_some, write_all or send_file_range comes back with EAGAIN, would_wait
 * changes the socket's mode and the loop repeats the call; read_block waits in poll instead and
 * leaves the mode alone. Both reads report their byte counts and waiting times to pace_, which can
 * end the connection. A failure is kept in error_, which check_usable tests at the start of each
 * transfer.
 */
#include "http/socket_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "http/peer_gone.h"

namespace tarnwell::http {

// A negative limit is clamped to zero, which means no limit.
SocketTransport::SocketTransport(int fd, std::string pending, std::chrono::milliseconds idle_limit)
    : fd_(fd), pending_(std::move(pending)), low_water_(fd), idle_limit_ms_(std::max<long long>(0, idle_limit.count())) {}

// The descriptor is not closed here and must still be open: serve() destroys the transport before
// it closes the socket or lets it linger. The flags are read afresh so that only O_NONBLOCK
// changes.
SocketTransport::~SocketTransport() {
  if (blocking_ && was_non_blocking_) {
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  }
}

void SocketTransport::fail(int error, const char* what) {
  error_ = error;
  throw std::system_error(error, std::generic_category(), what);
}

void SocketTransport::time_out(std::string text) {
  timed_out_ = true;
  error_ = ETIMEDOUT;
  timeout_text_ = std::move(text);
  throw std::system_error(ETIMEDOUT, std::generic_category(), timeout_text_);
}

// After a time-out the stored reason is thrown again; after another failure the old error code
// comes with the name of the call now attempted.
void SocketTransport::check_usable(const char* what) const {
  if (error_) throw std::system_error(error_, std::generic_category(), timed_out_ ? timeout_text_ : what);
}

std::string SocketTransport::stalled_text() const {
  if (idle_limit_ms_ % 1000 == 0) return "no progress for " + std::to_string(idle_limit_ms_ / 1000) + " s";
  return "no progress for " + std::to_string(idle_limit_ms_) + " ms";
}

void SocketTransport::would_wait(const char* what) {
  if (blocking_) time_out(stalled_text());  // a blocking call came back empty-handed: its time-out ran out
  timeval limit{static_cast<time_t>(idle_limit_ms_ / 1000), static_cast<suseconds_t>(idle_limit_ms_ % 1000 * 1000)};
  int flags = ::fcntl(fd_, F_GETFL);
  // Both time-outs are set before O_NONBLOCK is cleared, so no call can block without its limit.
  // 1500 ms becomes 1 s and 500000 µs.
  if (flags < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
      ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
    fail(errno, what);
  read_wait_ms_ = idle_limit_ms_;
  was_non_blocking_ = flags & O_NONBLOCK;
  if (was_non_blocking_ && ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) fail(errno, what);
  blocking_ = true;
}

void SocketTransport::limit_read_wait() {
  long long limit = pace_.wait_limit_ms(idle_limit_ms_ == 0 ? ReadPace::NO_LIMIT : idle_limit_ms_);
  if (limit == ReadPace::NO_LIMIT) limit = 0;
  // read_wait_ms_ mirrors the socket's option, so an unchanged limit costs no system call.
  if (limit == read_wait_ms_) return;
  timeval t{static_cast<time_t>(limit / 1000), static_cast<suseconds_t>(limit % 1000 * 1000)};
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) != 0) fail(errno, "recv");
  read_wait_ms_ = limit;
}

std::size_t SocketTransport::read_some(char* data, std::size_t size) {
  check_usable("recv");
  if (size == 0) return 0;
  if (!pending_.empty()) return pending_.take(data, size);
  low_water_.set(1);  // a blocking read with a mark would wait for more than it may
  for (;;) {
    // Only a blocking recv spends time waiting; a non-blocking one is recorded with a duration of
    // zero.
    bool paced = blocking_ && pace_.active();
    ReadPace::Clock::time_point start;
    if (paced) {
      limit_read_wait();
      start = ReadPace::Clock::now();
    }
    ssize_t n = ::recv(fd_, data, size, 0);
    // Saved at once, because the calls below may overwrite errno.
    int error = errno;
    if (pace_.active()) {
      pace_.record(n > 0 ? static_cast<std::size_t>(n) : 0,
                   paced ? ReadPace::Clock::now() - start : ReadPace::Clock::duration{});
      if (pace_.broken()) time_out(pace_.broken_text());
    }
    if (n >= 0) return static_cast<std::size_t>(n);
    if (error == EAGAIN || error == EWOULDBLOCK) {
      // A wait the floor cut short, but not yet below it: wait on.
      if (paced && read_wait_ms_ != idle_limit_ms_) continue;
      // The first time this returns and the loop retries with a blocking recv; after a full idle
      // wait it throws.
      would_wait("recv");
    } else if (error != EINTR) {
      fail(error, "recv");
    }
  }
}

std::size_t SocketTransport::read_block(char* data, std::size_t size) {
  check_usable("recv");
  if (size == 0) return 0;
  if (!pending_.empty()) return pending_.take(data, size);
  // Capped at the size asked for, so the short tail of a body does not wait for bytes beyond it.
  low_water_.set(std::min(size, BODY_BLOCK_MARK));
  long long idle = idle_limit_ms_ == 0 ? ReadPace::NO_LIMIT : idle_limit_ms_;
  // Set once per call, so waits that bring nothing add up towards the idle limit.
  auto stalled_since = ReadPace::Clock::now();
  pollfd p{fd_, POLLIN, 0};
  for (;;) {
    auto start = ReadPace::Clock::now();
    int ready = ::poll(&p, 1, block_wait_ms(pace_, idle, stalled_since));
    if (ready < 0 && errno != EINTR) fail(errno, "poll");
    auto waited = ReadPace::Clock::now() - start;
    // Ready, or the wait ran out: take whatever is there either way.
    ssize_t n = ::recv(fd_, data, size, MSG_DONTWAIT);
    int error = errno;
    if (pace_.active()) {
      pace_.record(n > 0 ? static_cast<std::size_t>(n) : 0, waited);
      if (pace_.broken()) time_out(pace_.broken_text());
    }
    if (n >= 0) return static_cast<std::size_t>(n);
    if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) fail(error, "recv");
    if (idle_limit_reached(idle, stalled_since)) time_out(stalled_text());
  }
}

void SocketTransport::write_all(std::string_view data) {
  check_usable("send");
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE. A partial send counts as
    // progress: if 4 of 10 bytes go out, the loop continues with 6.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      would_wait("send");
    } else if (errno != EINTR) {
      fail(errno, "send");
    }
  }
}

bool SocketTransport::peer_gone() const { return error_ != 0 || socket_peer_gone(fd_); }

std::uint64_t SocketTransport::send_file_range(int fd, std::uint64_t offset, std::uint64_t count) {
  check_usable("sendfile");
  std::uint64_t sent = 0;
  while (sent < count) {
    // sendfile reads at pos and leaves the file's own offset alone. With offset 262144 and 100000
    // bytes sent, the next call starts at 362144.
    off_t pos = static_cast<off_t>(offset + sent);
    ssize_t n = ::sendfile(fd_, fd, &pos, static_cast<std::size_t>(count - sent));
    if (n > 0) {
      sent += static_cast<std::uint64_t>(n);
    } else if (n == 0) {
      break;  // the file is shorter than it was
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      would_wait("sendfile");
    } else if (errno != EINTR) {
      fail(errno, "sendfile");
    }
  }
  // Less than count means the file ended early; write_file_body then asks again from there and
  // throws on 0.
  return sent;
}

}  // namespace tarnwell::http

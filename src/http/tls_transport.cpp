#include "http/tls_transport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "http/peer_gone.h"
#include "http/tls_session.h"

namespace tarnwell::http {

namespace {
// File bodies without the kernel's TLS are read and encrypted in blocks of
// this size: a few records per call, and memory that does not grow with the file.
constexpr std::size_t FILE_BLOCK = 256 * 1024;
// The most encrypted bytes the session reads ahead and holds while their
// record is incomplete (one record and its overhead, with room to spare).
constexpr std::size_t HELD_BY_SESSION = 32 * 1024;
}  // namespace

TlsTransport::TlsTransport(SSL* ssl, int fd, std::string pending, std::chrono::milliseconds idle_limit)
    : ssl_(ssl), fd_(fd), pending_(std::move(pending)), low_water_(fd), idle_limit_ms_(std::max<long long>(0, idle_limit.count())) {}

void TlsTransport::fail(int error, const std::string& what) {
  error_ = error;
  throw std::system_error(error, std::generic_category(), what);
}

// The text is kept so that later calls can repeat the same reason, and timed_out_ tells this end
// apart from other errors.
void TlsTransport::time_out(std::string text) {
  timed_out_ = true;
  error_ = ETIMEDOUT;
  timeout_text_ = std::move(text);
  throw std::system_error(ETIMEDOUT, std::generic_category(), timeout_text_);
}

void TlsTransport::check_usable(const char* what) const {
  if (error_) throw std::system_error(error_, std::generic_category(), timed_out_ ? timeout_text_ : what);
}

// Whole seconds are shown as such: 120000 gives "120 s", while 1500 gives "1500 ms".
std::string TlsTransport::stalled_text() const {
  if (idle_limit_ms_ % 1000 == 0) return "no progress for " + std::to_string(idle_limit_ms_ / 1000) + " s";
  return "no progress for " + std::to_string(idle_limit_ms_) + " ms";
}

void TlsTransport::wait(bool for_read, const char* what, bool paced) {
  low_water_.set(1);  // these waits are for any byte
  pollfd p{fd_, static_cast<short>(for_read ? POLLIN : POLLOUT), 0};
  paced = paced && pace_.active();
  for (;;) {
    long long idle = idle_limit_ms_ == 0 ? ReadPace::NO_LIMIT : idle_limit_ms_;
    long long limit = paced ? pace_.wait_limit_ms(idle) : idle;
    int timeout = limit == ReadPace::NO_LIMIT ? -1 : static_cast<int>(std::min<long long>(limit, 1 << 30));
    auto start = ReadPace::Clock::now();
    int n = ::poll(&p, 1, timeout);
    int error = errno;
    if (paced) {
      pace_.record(0, ReadPace::Clock::now() - start);
      if (pace_.broken()) time_out(pace_.broken_text());
    }
    if (n > 0) return;  // ready, or an error the next call reports
    if (n == 0) {
      if (limit != idle) continue;  // cut short by the floor, but not yet below it
      time_out(stalled_text());
    }
    if (error != EINTR) fail(error, what);
  }
}

bool TlsTransport::peer_gone() const { return error_ != 0 || socket_peer_gone(fd_); }

std::size_t TlsTransport::read_some(char* data, std::size_t size) {
  check_usable("TLS read");
  if (size == 0) return 0;
  // Bytes decrypted along with the head precede anything still in the session, so they must run
  // out before the session is read. They are returned alone, even when fewer than `size`.
  if (!pending_.empty()) return pending_.take(data, size);
  for (;;) {
    TlsResult r = tls_read(ssl_, data, size);
    switch (r.step) {
      case TlsStep::done: {
        // A read returns one record at most: take what the session already
        // holds as well, so a body is read in large pieces.
        std::size_t n = r.n;
        while (n > 0 && n < size && SSL_has_pending(ssl_)) {
          TlsResult more = tls_read(ssl_, data + n, size - n);
          // A step that would have to wait only ends the gathering: the `n` bytes in hand are
          // returned now, and the next call does the waiting.
          if (more.step != TlsStep::done || more.n == 0) break;
          n += more.n;
        }
        pace_.record(n, {});
        return n;
      }
      case TlsStep::want_read:
        wait(true, "TLS read", true);
        break;
      case TlsStep::want_write:
        wait(false, "TLS read", true);
        break;
      case TlsStep::closed:
        fail(ECONNRESET, "TLS read");
      case TlsStep::failed:
        fail(EPROTO, "TLS read: " + r.reason);
    }
  }
}

std::size_t TlsTransport::read_block(char* data, std::size_t size) {
  check_usable("TLS read");
  if (size == 0) return 0;
  if (!pending_.empty()) return pending_.take(data, size);
  long long idle = idle_limit_ms_ == 0 ? ReadPace::NO_LIMIT : idle_limit_ms_;
  auto stalled_since = ReadPace::Clock::now();
  ReadPace::Clock::duration waited{};
  bool readable = SSL_has_pending(ssl_) != 0;  // what the session holds is served without a wait
  for (;;) {
    std::size_t got = 0;
    TlsResult last{TlsStep::want_read, 0, {}};
    while (readable && got < size) {
      last = tls_read(ssl_, data + got, size - got);
      if (last.step != TlsStep::done || last.n == 0) break;
      got += last.n;
    }
    if (pace_.active()) {
      pace_.record(got, waited);
      if (pace_.broken()) time_out(pace_.broken_text());
    }
    if (got > 0) return got;
    if (last.step == TlsStep::done) return 0;  // the stream has ended
    if (last.step == TlsStep::closed) fail(ECONNRESET, "TLS read");
    if (last.step == TlsStep::failed) fail(EPROTO, "TLS read: " + last.reason);
    if (readable && idle_limit_reached(idle, stalled_since)) time_out(stalled_text());
    // N plaintext bytes need at least N encrypted ones, less those the
    // session already holds of an incomplete record.
    short events = POLLIN;
    if (last.step == TlsStep::want_write) {
      events = POLLOUT;
      low_water_.set(1);
    } else {
      std::size_t mark = std::min(size, BODY_BLOCK_MARK);
      if (SSL_has_pending(ssl_)) mark = mark > HELD_BY_SESSION ? mark - HELD_BY_SESSION : 1;
      low_water_.set(mark);
    }
    pollfd p{fd_, events, 0};
    auto start = ReadPace::Clock::now();
    int ready = ::poll(&p, 1, block_wait_ms(pace_, idle, stalled_since));
    if (ready < 0 && errno != EINTR) fail(errno, "TLS read");
    waited = ReadPace::Clock::now() - start;
    readable = true;  // ready, or the wait ran out: take whatever is there either way
  }
}

// `data` shrinks only by what the session took, so after a wait the same bytes and length are
// offered again, as OpenSSL requires of a repeated write. A step can ask for reading too, since
// TLS may need the peer's records before it can send.
void TlsTransport::write_all(std::string_view data) {
  check_usable("TLS write");
  while (!data.empty()) {
    TlsResult r = tls_write(ssl_, data.data(), data.size());
    switch (r.step) {
      case TlsStep::done:
        data.remove_prefix(r.n);
        break;
      case TlsStep::want_read:
        wait(true, "TLS write");
        break;
      case TlsStep::want_write:
        wait(false, "TLS write");
        break;
      case TlsStep::closed:
        fail(EPIPE, "TLS write");
      case TlsStep::failed:
        fail(EPROTO, "TLS write: " + r.reason);
    }
  }
}

std::uint64_t TlsTransport::send_file_range(int fd, std::uint64_t offset, std::uint64_t count) {
  check_usable("TLS sendfile");
  std::uint64_t sent = 0;
  if (kernel_tls_send(ssl_)) {
    while (sent < count) {
      // SSL_get_error also looks at this thread's error queue, so a stale entry would distort the
      // verdict on this call.
      ERR_clear_error();
      ossl_ssize_t n = SSL_sendfile(ssl_, fd, static_cast<off_t>(offset + sent),
                                    static_cast<std::size_t>(std::min<std::uint64_t>(count - sent, 1u << 30)), 0);
      if (n > 0) {
        sent += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) break;  // the file is shorter than it was
      int error = SSL_get_error(ssl_, static_cast<int>(n));
      ERR_clear_error();
      if (error == SSL_ERROR_WANT_WRITE)
        wait(false, "TLS sendfile");
      else if (errno != EINTR)
        fail(errno ? errno : EPROTO, "TLS sendfile");
    }
    return sent;
  }
  // Allocated on the first file sent this way and reused for later ones on this connection.
  if (!file_block_) file_block_ = std::make_unique<char[]>(FILE_BLOCK);
  while (sent < count) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(FILE_BLOCK, count - sent));
    // pread takes an explicit offset and leaves the descriptor's own position alone.
    ssize_t n = ::pread(fd, file_block_.get(), want, static_cast<off_t>(offset + sent));
    if (n < 0) {
      if (errno == EINTR) continue;
      // A failed file read throws without setting error_: the session itself is still intact,
      // unlike after fail().
      throw std::system_error(errno, std::generic_category(), "read");
    }
    if (n == 0) break;
    write_all(std::string_view(file_block_.get(), static_cast<std::size_t>(n)));
    sent += static_cast<std::uint64_t>(n);
  }
  return sent;
}

void TlsTransport::close_notify() {
  // OpenSSL forbids SSL_shutdown after a fatal session error, so a broken connection ends without
  // the alert.
  if (error_) return;
  ERR_clear_error();
  SSL_shutdown(ssl_);  // one try: the alert is small and the socket buffer has room
  ERR_clear_error();
}

}  // namespace tarnwell::http

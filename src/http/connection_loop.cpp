#include "http/connection_loop.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/assets.h"
#include "core/page_template.h"
#include "http/busy_answer.h"
#include "http/connection_log.h"
#include "http/http_status.h"
#include "http/listen_socket.h"
#include "http/local_host.h"
#include "http/proxy_headers.h"
#include "http/transport.h"

namespace tarnwell::http {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {
// The lingering close reads at most the unread part of the declared body
// (plus a little for bytes sent past it), and never more than this.
constexpr std::uint64_t MAX_DRAIN = 32ull << 20;
constexpr std::uint64_t DRAIN_SLACK = 64 << 10;
// Connections accepted in one go before the loop's others get their turn.
constexpr int ACCEPT_BATCH = 64;
// Heads may be large (100 lines of 64 KiB each), but no client needs one:
// the bytes of heads beyond LARGE_HEAD count against one budget for all
// connections, and a head that would overdraw it is refused with 431.
constexpr std::int64_t LARGE_HEADS_BUDGET = 32 << 20;
// A TLS record's header, and the largest first record waited for whole (a
// handshake record carries at most 2^14 bytes).
constexpr int TLS_RECORD_HEADER = 5;
constexpr int TLS_LARGEST_FIRST_RECORD = 16384;
// Memory freed by a wave of connections goes back to the system at most this often.
constexpr auto TRIM_EVERY = std::chrono::seconds(1);

const DeviceBusyAnswer DEVICE_BUSY;

// The answer for a head refused before a handler saw it, in the error
// page's form.
std::string refusal(int status, std::string_view message) {
  std::string body =
      core::render(core::asset("http/error_page.html"),
                   {core::text("code", std::to_string(status)), core::text("message", std::string(message)),
                    core::text("explanation", std::string(status_explanation(status)))});
  return "HTTP/1.0 " + std::to_string(status) + " " + std::string(message) +
         "\r\nConnection: close\r\nContent-Type: text/html;charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The local administrator is a direct request from this machine; everything
// a proxy on this machine forwards (the tunnel) shares one share.
ClientKey client_key(const Peer& peer, std::string_view head) {
  if (!is_loopback_peer(peer.ip)) return {peer.ip, false};
  if (head_names_proxy(head)) return {"proxied", false};
  return {"local", true};
}

// The answer is sent on its way with the end of the stream; the loop will
// take at most the unread part of the body (and a little more).
void end_sending(Connection& c, std::uint64_t unread) {
  ::shutdown(c.fd, SHUT_WR);
  c.drain_left = std::min(MAX_DRAIN, unread + DRAIN_SLACK);
}
}  // namespace

bool closes_at_once(int fd, std::uint64_t unread) {
  char probe[1];
  ssize_t n = ::recv(fd, probe, sizeof probe, MSG_PEEK | MSG_DONTWAIT);
  bool more_sent = n > 0;
  bool peer_gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  return peer_gone || (unread == 0 && !more_sent);
}

Connection::Connection(ConnectionLoop& owner, int descriptor, Peer from)
    : loop(owner), fd(descriptor), peer(std::move(from)) {}

void Connection::wait(tcp::socket::wait_type what, std::function<void(const error_code&)> then) {
  if (!registered) {
    error_code ec;
    registered.emplace(loop.io_);
    registered->assign(tcp::v4(), fd, ec);
    if (ec) {
      registered.reset();
      asio::post(loop.io_, [then = std::move(then), ec] { then(ec); });
      return;
    }
  }
  registered->async_wait(what, std::move(then));
}

void Connection::close_socket() {
  std::lock_guard guard(fd_lock);
  if (fd < 0) return;
  if (registered) {
    error_code ec;
    registered->close(ec);  // its pending waits end with operation_aborted
  } else {
    ::close(fd);
  }
  fd = -1;
}

void Connection::cut() {
  std::lock_guard guard(fd_lock);
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// ---- the loop -------------------------------------------------------------

ConnectionLoop::ConnectionLoop(LoopShared& shared)
    : shared_(shared),
      heads_(shared.timeouts.head),
      answers_(shared.timeouts.progress),
      drains_(shared.timeouts.drain),
      waiting_(shared.timeouts.queue_wait) {}

void ConnectionLoop::listen_on(int listener) { acceptor_.emplace(io_, tcp::v4(), listener); }

void ConnectionLoop::close_listener() {
  error_code ec;
  if (acceptor_) acceptor_->close(ec);
}

void ConnectionLoop::set_timeouts(const ServerTimeouts& timeouts) {
  heads_.set_delay(timeouts.head);
  answers_.set_delay(timeouts.progress);
  drains_.set_delay(timeouts.drain);
  waiting_.set_delay(timeouts.queue_wait);
}

void ConnectionLoop::run() { io_.run(); }

void ConnectionLoop::start() {
  asio::post(io_, [this] { start_accept(); });
}

void ConnectionLoop::stop() {
  asio::post(io_, [this] { close_all(); });
}

void ConnectionLoop::linger_after(const std::shared_ptr<Connection>& c, std::uint64_t unread) {
  end_sending(*c, unread);
  std::lock_guard guard(open_lock_);
  if (!open_) {
    c->close_socket();
    return;
  }
  asio::post(io_, [this, c] { start_drain(c); });
}

void ConnectionLoop::let_go(const std::shared_ptr<Connection>& c) {
  std::lock_guard guard(open_lock_);
  if (!open_) return;
  asio::post(io_, [this, c] {
    if (!waiting_.contains(*c)) return;
    waiting_.remove(*c);
    c->held.reset();
  });
}

void ConnectionLoop::start_accept() {
  if (closing_) return;
  acceptor_->async_wait(tcp::acceptor::wait_read, [this](const error_code& ec) {
    if (closing_ || ec == asio::error::operation_aborted) return;
    if (ec) {
      shared_.fail(ec.message());
      return;
    }
    accept_ready();
  });
}

// Takes the connections waiting on the listening socket, a batch at a time
// so that the loop's other connections get their turn in between.
void ConnectionLoop::accept_ready() {
  for (int taken = 0; taken < ACCEPT_BATCH; ++taken) {
    sockaddr_in from{};
    socklen_t size = sizeof from;
    int fd =
        ::accept4(acceptor_->native_handle(), reinterpret_cast<sockaddr*>(&from), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      on_accepted(fd, from);
      if (closing_) return;
      continue;
    }
    int code = errno;
    if (code == EINTR || code == ECONNABORTED || code == EPROTO) continue;
    if (code == EAGAIN || code == EWOULDBLOCK) {
      start_accept();
      return;
    }
    if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) {
      // Out of descriptors or memory: let some connections finish first.
      accept_pause_.emplace(io_, std::chrono::milliseconds(10));
      accept_pause_->async_wait([this](const error_code& e) {
        if (!e && !closing_) accept_ready();
      });
      return;
    }
    shared_.fail(std::strerror(code));
    return;
  }
  asio::post(io_, [this] {
    if (!closing_) accept_ready();
  });
}

void ConnectionLoop::on_accepted(int fd, const sockaddr_in& from) {
  Peer peer{ipv4_text(from.sin_addr), ntohs(from.sin_port)};
  bool counted = OpeningConnections::counted(peer.ip);
  if (counted) {
    auto entry = shared_.opening.enter(peer.ip);
    if (entry != OpeningConnections::Entry::admitted) {
      if (entry == OpeningConnections::Entry::first_refused)
        log_connection(peer.ip, "Connections refused: too many from this address have not sent their request yet");
      // Closed at once, with a reset: nothing of it stays behind.
      linger reset{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(fd);
      return;
    }
  }
  auto c = std::make_shared<Connection>(*this, fd, std::move(peer));
  c->opening = counted;
  watch(*c, heads_);  // the handshake and the head
  if (shared_.tls_context) {
    c->state = Connection::State::first_byte;
    on_first_byte(c);
  } else {
    on_head_readable(c);  // the head is often there already
  }
}

void ConnectionLoop::wait_for(const std::shared_ptr<Connection>& c, tcp::socket::wait_type what,
                              Connection::State state, Step then) {
  c->wait(what, [this, c, state, then](const error_code& ec) {
    if (c->state != state) return;
    if (ec)
      close(*c);
    else
      (this->*then)(c);
  });
}

// The first byte, looked at and left in place, tells a TLS handshake from
// plain HTTP.
void ConnectionLoop::on_first_byte(const std::shared_ptr<Connection>& c) {
  unsigned char first = 0;
  ssize_t n;
  do n = ::recv(c->fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    wait_for(c, tcp::socket::wait_read, Connection::State::first_byte, &ConnectionLoop::on_first_byte);
    return;
  }
  if (n <= 0) {
    if (n == 0)
      abort_close(*c);  // sent nothing at all
    else
      close(*c);
    return;
  }
  if (!opens_tls(first)) {
    c->state = Connection::State::head;
    on_head_readable(c);
    return;
  }
  if (!first_record_arrived(*c)) {
    if (c->state != Connection::State::closed)
      wait_for(c, tcp::socket::wait_read, Connection::State::first_byte, &ConnectionLoop::on_first_byte);
    return;
  }
  try {
    c->tls = new_server_session(shared_.tls_context.get(), c->fd);
  } catch (const std::exception&) {
    close(*c);
    return;
  }
  c->state = Connection::State::handshake;
  on_handshake(c);
}

// A TLS session, with its buffers, is made only once the first record (the
// ClientHello) is whole in the socket: a connection that sends part of one
// costs no more than its socket. The socket is told to report readable only
// once the record's bytes are there. False while waiting (or when the
// connection was closed: its peer ended before the record was whole).
bool ConnectionLoop::first_record_arrived(Connection& c) {
  // The handshake goes on with the socket reporting every byte again.
  auto arrived = [&c] {
    if (c.low_water > 1) {
      int one = 1;
      ::setsockopt(c.fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    }
    c.low_water = 0;
    return true;
  };
  unsigned char header[TLS_RECORD_HEADER];
  ssize_t got;
  do got = ::recv(c.fd, header, sizeof header, MSG_PEEK | MSG_DONTWAIT);
  while (got < 0 && errno == EINTR);
  int available = 0;
  if (got <= 0 || ::ioctl(c.fd, FIONREAD, &available) != 0) return arrived();  // the session finds out what is wrong
  int need = TLS_RECORD_HEADER;
  if (got == TLS_RECORD_HEADER) need += std::min(TLS_LARGEST_FIRST_RECORD, (header[3] << 8) | header[4]);
  if (available >= need) return arrived();
  // Woken with too little: the peer has ended its side, or the system did
  // not keep to the low-water mark (then the session waits as it would).
  pollfd ended{c.fd, POLLRDHUP, 0};
  if (c.low_water >= need && ::poll(&ended, 1, 0) == 1 && (ended.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
    close(c);
    return false;
  }
  if (c.low_water >= need && ++c.early_wakeups > 4) return arrived();
  if (c.low_water != need && ::setsockopt(c.fd, SOL_SOCKET, SO_RCVLOWAT, &need, sizeof need) != 0) return arrived();
  c.low_water = need;
  return false;
}

void ConnectionLoop::on_handshake(const std::shared_ptr<Connection>& c) {
  TlsResult r = tls_handshake(c->tls.get());
  switch (r.step) {
    case TlsStep::done:
      c->state = Connection::State::head;
      on_head_readable(c);
      return;
    case TlsStep::want_read:
      wait_for(c, tcp::socket::wait_read, Connection::State::handshake, &ConnectionLoop::on_handshake);
      return;
    case TlsStep::want_write:
      wait_for(c, tcp::socket::wait_write, Connection::State::handshake, &ConnectionLoop::on_handshake);
      return;
    case TlsStep::closed:
      close(*c);
      return;
    case TlsStep::failed:
      log_connection(c->peer.ip, "TLS handshake refused: " + r.reason);
      close(*c);
      return;
  }
}

void ConnectionLoop::watch(Connection& c, DeadlineList<Connection>& list) {
  if (!c.held) c.held = c.shared_from_this();
  list.push(c, DeadlineClock::now());
  if (!clock_set_ || *clock_set_ > c.watch.deadline) set_clock(c.watch.deadline);
}

void ConnectionLoop::set_clock(DeadlineClock::time_point when) {
  clock_set_ = when;
  unsigned round = ++clock_round_;
  clock_.expires_at(when);
  clock_.async_wait([this, round](const error_code& ec) {
    if (ec || round != clock_round_) return;
    clock_set_.reset();
    on_clock();
  });
}

// Closes the connections whose time is up and sets the clock for the next.
void ConnectionLoop::on_clock() {
  auto now = DeadlineClock::now();
  while (Connection* c = heads_.first()) {
    if (c->watch.deadline > now) break;
    log_timed_out(c->peer.ip, "no complete request head within " + seconds_text(shared_.timeouts.head));
    close(*c);
  }
  while (Connection* c = answers_.first()) {
    if (c->watch.deadline > now) break;
    log_timed_out(c->peer.ip, "no progress for " + seconds_text(shared_.timeouts.progress));
    close(*c);
  }
  while (Connection* c = drains_.first()) {
    if (c->watch.deadline > now) break;
    close(*c);
  }
  while (Connection* c = waiting_.first()) {
    if (c->watch.deadline > now) break;
    waiting_.remove(*c);
    auto self = std::move(c->held);
    if (shared_.withdraw(self)) on_waited_too_long(self);  // else a handler has it now
  }
  std::optional<DeadlineClock::time_point> next;
  for (auto* list : {&heads_, &answers_, &drains_, &waiting_})
    if (Connection* c = list->first(); c && (!next || c->watch.deadline < *next)) next = c->watch.deadline;
  if (next) set_clock(*next);
}

void ConnectionLoop::on_head_readable(const std::shared_ptr<Connection>& c) {
  for (;;) {
    std::size_t n = 0;
    bool ended = false;
    if (c->tls) {
      TlsResult r = tls_read(c->tls.get(), buffer_, sizeof buffer_);
      if (r.step == TlsStep::want_read || r.step == TlsStep::want_write) {
        auto what = r.step == TlsStep::want_read ? tcp::socket::wait_read : tcp::socket::wait_write;
        wait_for(c, what, Connection::State::head, &ConnectionLoop::on_head_readable);
        return;
      }
      if (r.step != TlsStep::done) {
        close(*c);  // not TLS after the handshake, or gone: nothing to answer
        return;
      }
      n = r.n;
      ended = n == 0;
    } else {
      ssize_t got = ::recv(c->fd, buffer_, sizeof buffer_, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
          wait_for(c, tcp::socket::wait_read, Connection::State::head, &ConnectionLoop::on_head_readable);
        else
          close(*c);  // reset by the peer: nothing to answer
        return;
      }
      n = static_cast<std::size_t>(got);
      ended = n == 0;
    }
    if (ended) {
      // The peer ended its side: a connection that sent nothing is closed
      // without a trace; a partial head is answered as the reader sees it.
      if (c->head.empty()) {
        abort_close(*c);
        return;
      }
    } else if (!count_opening_bytes(*c, n)) {
      return;  // refused
    } else if (!c->head.add(std::string_view(buffer_, n))) {
      if (!charge_head(*c)) {
        refuse_large_head(*c, "Request head refused: large heads use up their memory");
        return;
      }
      if (n == sizeof buffer_ || c->tls) continue;  // a session reads on until it would wait
      wait_for(c, tcp::socket::wait_read, Connection::State::head, &ConnectionLoop::on_head_readable);
      return;
    }
    // Complete: answered here from memory, or else the connection goes to a
    // handler thread. Its head stays counted until a handler takes it:
    // waiting for a share, it still holds it.
    if (!charge_head(*c)) {
      refuse_large_head(*c, "Request head refused: large heads use up their memory");
      return;
    }
    heads_.remove(*c);
    leave_opening(*c);
    std::string_view method, target;
    if (!c->tls && c->head.request_line(method, target) && shared_.router->answers_from_memory(method, target)) {
      answer_here(c, *shared_.router);
      return;
    }
    hand_over(c);
    return;
  }
}

void ConnectionLoop::hand_over(const std::shared_ptr<Connection>& c) {
  c->client = client_key(c->peer, c->head.bytes());
  c->state = Connection::State::handling;
  auto self = std::move(c->held);
  switch (shared_.submit(self)) {
    case Admission::taken:
      return;
    case Admission::waiting:
      // A handler may take it before its time is up; the loop then only
      // lets go of it (withdraw fails), never touches its socket.
      watch(*c, waiting_);
      return;
    case Admission::refused:
      answer_here(c, DEVICE_BUSY);
      return;
  }
}

// A request that waited for its client's share for the whole time-out: it
// is answered that the device has too much going on.
void ConnectionLoop::on_waited_too_long(const std::shared_ptr<Connection>& c) { answer_here(c, DEVICE_BUSY); }

void ConnectionLoop::answer_here(const std::shared_ptr<Connection>& c, const RequestRouter& router) {
  uncharge_head(*c);
  std::size_t head_size = c->head.head_size();
  std::size_t received = c->head.size();
  StringTransport transport(c->head.take());
  {
    FileServerHandler handler(*shared_.config, transport, c->peer);
    try {
      handler.handle(router);
    } catch (const std::exception& e) {
      report_failure(c->peer.ip, c->peer.port, e);
    }
    c->unread = handler.body_remaining();
    // Whether the peer sent more than this request, before its answer.
    c->sent_more = head_size == 0 || received > head_size + handler.content_length();
  }
  c->answer = transport.take_output();
  c->answer_sent = 0;
  c->state = Connection::State::answering;
  send_answer(c);
}

void ConnectionLoop::send_answer(const std::shared_ptr<Connection>& c) {
  while (c->answer_sent < c->answer.size()) {
    if (c->tls) {
      TlsResult r = tls_write(c->tls.get(), c->answer.data() + c->answer_sent, c->answer.size() - c->answer_sent);
      if (r.step == TlsStep::done) {
        c->answer_sent += r.n;
        continue;
      }
      if (r.step == TlsStep::want_read || r.step == TlsStep::want_write) {
        watch(*c, answers_);
        auto what = r.step == TlsStep::want_read ? tcp::socket::wait_read : tcp::socket::wait_write;
        wait_for(c, what, Connection::State::answering, &ConnectionLoop::send_answer);
        return;
      }
      close(*c);  // the peer has gone
      return;
    }
    ssize_t n = ::send(c->fd, c->answer.data() + c->answer_sent, c->answer.size() - c->answer_sent,
                       MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      c->answer_sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      watch(*c, answers_);  // each wait gets the whole time-out: it follows progress
      wait_for(c, tcp::socket::wait_write, Connection::State::answering, &ConnectionLoop::send_answer);
      return;
    }
    close(*c);  // the peer has gone
    return;
  }
  std::string().swap(c->answer);
  answers_.remove(*c);
  if (c->tls) tls_close_notify(c->tls.get());
  // All that came was this request: what arrives later is not waited for.
  if ((c->unread == 0 && !c->sent_more) || closes_at_once(c->fd, c->unread)) {
    close(*c);
    return;
  }
  end_sending(*c, c->unread);
  start_drain(c);
}

void ConnectionLoop::start_drain(const std::shared_ptr<Connection>& c) {
  if (closing_) {
    c->state = Connection::State::closed;
    c->close_socket();
    return;
  }
  c->state = Connection::State::draining;
  watch(*c, drains_);
  on_drain_readable(c);  // what came before the loop took over is there already
}

void ConnectionLoop::on_drain_readable(const std::shared_ptr<Connection>& c) {
  for (;;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer_, c->drain_left));
    ssize_t n = ::recv(c->fd, buffer_, want, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_for(c, tcp::socket::wait_read, Connection::State::draining, &ConnectionLoop::on_drain_readable);
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the peer is done, or gone
    c->drain_left -= static_cast<std::uint64_t>(n);
    if (c->drain_left == 0) break;
  }
  close(*c);
}

bool ConnectionLoop::charge_head(Connection& c) {
  std::size_t size = c.head.size();
  std::size_t over = size > LARGE_HEAD ? size - LARGE_HEAD : 0;
  if (over <= c.head_charge) return true;
  auto more = static_cast<std::int64_t>(over - c.head_charge);
  if (shared_.large_head_bytes.fetch_add(more) + more > LARGE_HEADS_BUDGET) {
    shared_.large_head_bytes.fetch_sub(more);
    return false;
  }
  c.head_charge = over;
  return true;
}

void ConnectionLoop::uncharge_head(Connection& c) {
  if (c.head_charge == 0) return;
  shared_.large_head_bytes.fetch_sub(static_cast<std::int64_t>(c.head_charge));
  c.head_charge = 0;
}

void ConnectionLoop::refuse_large_head(Connection& c, const std::string& why) {
  if (!why.empty()) log_connection(c.peer.ip, why);
  if (!c.tls) {
    // One try: the answer is small, and a client that does not take it is
    // sending a head nobody needs.
    std::string answer = refusal(431, "Request header fields too large");
    [[maybe_unused]] ssize_t n = ::send(c.fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(c.fd, SHUT_WR);
  }
  close(c);
}

void ConnectionLoop::close(Connection& c) {
  if (c.state == Connection::State::closed) return;
  auto keep = std::move(c.held);  // the last owner may be the list: it goes at the end
  uncharge_head(c);
  leave_opening(c);
  c.state = Connection::State::closed;
  if (c.watch.list) c.watch.list->remove(c);
  c.close_socket();
}

bool ConnectionLoop::count_opening_bytes(Connection& c, std::size_t n) {
  if (!c.opening) return true;
  auto entry = shared_.opening.charge(c.peer.ip, n);
  if (entry == OpeningConnections::Entry::admitted) {
    c.opening_bytes += n;
    return true;
  }
  // One line for a flood of them, not one each.
  std::string why = entry == OpeningConnections::Entry::first_refused
                        ? "Request heads refused: the unfinished heads of this address use up their memory"
                        : std::string();
  refuse_large_head(c, why);
  return false;
}

void ConnectionLoop::leave_opening(Connection& c) {
  if (!c.opening) return;
  c.opening = false;
  if (shared_.opening.leave(c.peer.ip, std::exchange(c.opening_bytes, 0))) give_memory_back();
}

// After a wave of connections that held memory, the allocator is asked to
// give what is free back to the system, so the server does not keep the
// wave's size. Not more often than TRIM_EVERY: the work is done on the loop.
void ConnectionLoop::give_memory_back() {
  if (trim_pending_ || closing_) return;
  trim_pending_ = true;
  auto since_epoch = [] { return DeadlineClock::now().time_since_epoch(); };
  auto last = std::chrono::nanoseconds(shared_.last_trim.load());
  auto wait = std::max(std::chrono::nanoseconds(0),
                       std::chrono::duration_cast<std::chrono::nanoseconds>(last + TRIM_EVERY - since_epoch()));
  trim_timer_.emplace(io_, wait);
  trim_timer_->async_wait([this, since_epoch](const error_code& ec) {
    trim_pending_ = false;
    if (ec || closing_) return;
    shared_.last_trim.store(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch()).count());
    ::malloc_trim(0);
  });
}

// For a peer that closed without sending anything: it has gone already, and
// a reset instead of an orderly end spares it the wait before its port can
// be used again.
void ConnectionLoop::abort_close(Connection& c) {
  linger reset{1, 0};
  ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(c);
}

void ConnectionLoop::close_all() {
  if (closing_) return;
  closing_ = true;
  {
    std::lock_guard guard(open_lock_);
    open_ = false;
  }
  error_code ec;
  if (acceptor_) acceptor_->close(ec);
  if (accept_pause_) accept_pause_->cancel();
  ++clock_round_;
  clock_.cancel();
  if (trim_timer_) trim_timer_->cancel();
  for (auto* list : {&heads_, &answers_, &drains_})
    while (Connection* c = list->first()) close(*c);
  // Requests waiting for a share: the server closes those still waiting; a
  // handler may own the others.
  while (Connection* c = waiting_.first()) {
    waiting_.remove(*c);
    auto self = std::move(c->held);
    if (shared_.withdraw(self)) close(*self);
  }
  keep_running_.reset();  // run() returns once the cancelled waits have ended
}

}  // namespace tarnwell::http

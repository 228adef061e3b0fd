#include "http/threaded_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include "core/app_log.h"
#include "core/assets.h"
#include "core/page_template.h"
#include "core/text.h"
#include "http/deadline_list.h"
#include "http/file_server_handler.h"
#include "http/handler_shares.h"
#include "http/head_collector.h"
#include "http/http_status.h"
#include "http/listen_socket.h"
#include "http/local_host.h"
#include "http/proxy_headers.h"
#include "http/socket_transport.h"
#include "http/tls_session.h"
#include "http/tls_transport.h"
#include "http/transport.h"

namespace tarnwell::http {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {
constexpr int HANDLER_THREADS = 64;
// One client's share of the handler threads; clients other than the local
// administrator together leave it one.
constexpr int CLIENT_SHARE = HANDLER_THREADS / 4;
constexpr int OTHERS_SHARE = HANDLER_THREADS - 1;
constexpr auto SPIN_FOR_WORK = std::chrono::microseconds(50);
// The lingering close reads at most the unread part of the declared body
// (plus a little for bytes sent past it), and never more than this.
constexpr std::uint64_t MAX_DRAIN = 32ull << 20;
constexpr std::uint64_t DRAIN_SLACK = 64 << 10;
constexpr std::size_t READ_BLOCK = 16384;
// Connections accepted in one go before the loop's others get their turn.
constexpr int ACCEPT_BATCH = 64;
// Heads may be large (100 lines of 64 KiB each), but no client needs one:
// the bytes of heads beyond LARGE_HEAD count against one budget for all
// connections, and a head that would overdraw it is refused with 431.
constexpr std::size_t LARGE_HEAD = 64 << 10;
constexpr std::int64_t LARGE_HEADS_BUDGET = 32 << 20;

int processors() {
  cpu_set_t set;
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                       : static_cast<int>(std::thread::hardware_concurrency());
}

// A third of the processors this process may run on, at least one, at most six.
int loop_threads() { return std::clamp(processors() / 3, 1, 6); }

// TLS handshakes run in the loops and cost far more than collecting a head:
// with TLS on, half the processors, at most eight.
int tls_loop_threads() { return std::clamp(processors() / 2, 1, 8); }

bool is_peer_gone(const std::exception& error) {
  if (auto* se = dynamic_cast<const std::system_error*>(&error)) {
    int code = se->code().value();
    return code == ECONNRESET || code == EPIPE || code == ECONNABORTED;
  }
  return false;
}

// One line in the access log's form about a connection.
void log_connection(const std::string& peer_ip, const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
  core::print_line(std::string("[") + clock + "] " + peer_ip + " - " + core::escape_control(text));
}

// For a connection closed for its slowness.
void log_timed_out(const std::string& peer_ip, const std::string& what) {
  log_connection(peer_ip, "Request timed out: " + what);
}

std::string seconds_text(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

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

// After a complete answer: true when the connection may close at once, as
// the request was read to its end and the peer sends nothing more (the answer
// goes out ahead of the close), or the peer has gone. Otherwise the answer is
// sent on its way with the end of the stream, and the loop takes what the
// peer still sends before closing, so that unread request bytes do not turn
// into a reset that destroys the answer in flight.
bool closes_at_once(int fd, std::uint64_t unread) {
  char probe[1];
  ssize_t n = ::recv(fd, probe, sizeof probe, MSG_PEEK | MSG_DONTWAIT);
  bool more_sent = n > 0;
  bool peer_gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  return peer_gone || (unread == 0 && !more_sent);
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

struct ServerCore;

namespace {
struct Loop;

// One accepted connection. The event loop owns it while it shakes hands,
// collects the head and during the lingering close; in between, one handler
// thread does. Its descriptor is its own until the loop first has to wait on
// it; from then on the loop's reactor knows it too.
struct Connection : std::enable_shared_from_this<Connection> {
  enum class State { first_byte, handshake, head, handling, answering, draining, closed };

  Connection(Loop& owner, int descriptor, Peer from);
  ~Connection() { close_socket(); }

  // Calls `then(error)` once the socket is ready for `what`.
  template <class Then>
  void wait(tcp::socket::wait_type what, Then&& then);
  // Closes the descriptor (once); safe from the thread that owns the connection.
  void close_socket();
  // Ends both directions of a connection a handler owns, from any thread;
  // its descriptor stays open until the handler closes it.
  void cut();

  Loop& loop;
  int fd;
  std::mutex fd_lock;                     // between closing the descriptor and a stop cutting it
  std::optional<tcp::socket> registered;  // the descriptor, once the loop has waited on it
  State state = State::head;
  SslSession tls;  // set once the first byte opened a TLS handshake
  HeadCollector head;
  Peer peer;
  ClientKey client;  // whose share of the handlers its request takes
  std::size_t head_charge = 0;  // its bytes beyond LARGE_HEAD, counted in the budget
  std::uint64_t drain_left = 0;
  std::uint64_t unread = 0;  // of the declared body, once answered on the loop
  bool sent_more = false;    // bytes past the request came with it
  std::string answer;        // made on the loop, being sent
  std::size_t answer_sent = 0;
  DeadlineLinks<Connection> watch;     // in one of the loop's deadline lists while the loop owns it
  std::shared_ptr<Connection> held;    // keeps it alive while it is in such a list
  Connection* handled_prev = nullptr;  // in the server's list while a handler owns it
  Connection* handled_next = nullptr;
};

// The local administrator is a direct request from this machine; everything
// a proxy on this machine forwards (the tunnel) shares one share.
ClientKey client_key(const Peer& peer, std::string_view head) {
  if (!is_loopback_peer(peer.ip)) return {peer.ip, false};
  if (head_names_proxy(head)) return {"proxied", false};
  return {"local", true};
}

// One event-loop thread: its own io_context, its own listening socket and
// the connections it owns, each in the deadline list of what it waits for.
// One clock serves every list: it is set for the earliest deadline whenever
// none earlier is pending. Everything but `open` is touched only by its own
// thread.
struct Loop {
  explicit Loop(ServerCore& server);

  ServerCore& impl;
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running{asio::make_work_guard(io)};
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> accept_pause;
  DeadlineList<Connection> heads;   // the handshake and the head, from the arrival
  DeadlineList<Connection> answers;  // an answer made on the loop that the peer is slow to take
  DeadlineList<Connection> drains;   // the lingering close
  asio::steady_timer clock{io};
  std::optional<DeadlineClock::time_point> clock_set;  // when the pending wait of the clock ends
  unsigned clock_round = 0;                            // a cancelled wait of the clock is ignored
  bool closing = false;
  char buffer[READ_BLOCK];

  std::mutex open_lock;
  bool open = true;  // false once closing: handler threads close their connections themselves

  void start_accept();
  void accept_ready();
  void on_accepted(int fd, const sockaddr_in& from);
  void on_first_byte(const std::shared_ptr<Connection>& c);
  void on_handshake(const std::shared_ptr<Connection>& c);
  void on_head_readable(const std::shared_ptr<Connection>& c);
  // Calls `then` once the socket is ready, while the connection is still in `state`.
  void wait_for(const std::shared_ptr<Connection>& c, tcp::socket::wait_type what, Connection::State state,
                void (Loop::*then)(const std::shared_ptr<Connection>&));
  // Answers a request from memory here, then sends the answer without waiting.
  void answer_here(const std::shared_ptr<Connection>& c);
  void send_answer(const std::shared_ptr<Connection>& c);
  void start_drain(const std::shared_ptr<Connection>& c);
  void on_drain_readable(const std::shared_ptr<Connection>& c);
  // Puts the connection in `list`, which times it out.
  void watch(Connection& c, DeadlineList<Connection>& list);
  void set_clock(DeadlineClock::time_point when);
  void on_clock();
  // Counts a growing head against the large heads' budget; false when it would overdraw it.
  bool charge_head(Connection& c);
  void uncharge_head(Connection& c);
  void refuse_large_head(Connection& c);
  void close(Connection& c);
  void abort_close(Connection& c);
  void close_all();
};

Connection::Connection(Loop& owner, int descriptor, Peer from) : loop(owner), fd(descriptor), peer(std::move(from)) {}

template <class Then>
void Connection::wait(tcp::socket::wait_type what, Then&& then) {
  if (!registered) {
    error_code ec;
    registered.emplace(loop.io);
    registered->assign(tcp::v4(), fd, ec);
    if (ec) {
      registered.reset();
      asio::post(loop.io, [then = std::forward<Then>(then), ec]() mutable { then(ec); });
      return;
    }
  }
  registered->async_wait(what, std::forward<Then>(then));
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
}  // namespace

struct ServerCore : std::enable_shared_from_this<ServerCore> {
  const core::ConfigStore* config = nullptr;
  std::shared_ptr<const RequestRouter> router;
  TlsContext tls_context;  // empty: plain HTTP only
  ServerTimeouts timeouts;
  std::atomic<int> port{0};
  std::atomic<std::int64_t> large_head_bytes{0};  // every head's bytes beyond LARGE_HEAD

  std::vector<std::unique_ptr<Loop>> loops;  // declared before the queue: outlives its connections

  mutable std::mutex lock;
  std::condition_variable work_ready;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Connection>> queue;  // complete heads waiting for a handler
  int threads = 0;  // handler threads started
  int idle = 0;     // handler threads asleep, waiting for work
  int spinning = 0; // handler threads looking for work before they sleep
  std::atomic<int> queued{0};  // the queue's length, read without the lock
  HandlerShares<std::shared_ptr<Connection>> shares{CLIENT_SHARE, OTHERS_SHARE};  // requests over a share wait here
  Connection* handled = nullptr;  // connections owned by handler threads, queued or running
  int busy = 0;     // requests being handled
  bool stopping = false;
  bool serving = false;
  std::string failure;

  ServerCore() {
    int n = loop_threads();
    for (int i = 0; i < n; ++i) loops.push_back(std::make_unique<Loop>(*this));
  }

  // lock held
  void begin_stop() {
    stopping = true;
    if (serving)
      for (auto& loop : loops) asio::post(loop->io, [l = loop.get()] { l->close_all(); });
    // Requests still waiting for their client's share are not started.
    for (auto& c : shares.take_waiting()) c->close_socket();
    work_ready.notify_all();
    changed.notify_all();
  }

  // lock held: ends both directions of every connection a handler owns, so
  // a handler waiting on its peer fails at once.
  void cut_handled() {
    for (Connection* c = handled; c; c = c->handled_next) c->cut();
  }

  void fail(const std::string& text) {
    std::lock_guard guard(lock);
    if (failure.empty()) failure = text;
    begin_stop();
  }

  // A complete head: it waits while its client has used up its share, or
  // else goes to a handler.
  void submit(std::shared_ptr<Connection> c) {
    std::unique_lock guard(lock);
    if (stopping) {
      c->close_socket();
      return;
    }
    ClientKey key = c->client;
    if (!shares.admit(key, c)) return;
    bool wake = enqueue(std::move(c));
    guard.unlock();
    if (wake) work_ready.notify_one();
  }

  // lock held: to a handler thread that is looking for work, a new thread
  // while the pool is not full, or else the queue. True when a sleeping
  // thread should be woken once the lock is released.
  bool enqueue(std::shared_ptr<Connection> c) {
    c->handled_prev = nullptr;
    c->handled_next = handled;
    if (handled) handled->handled_prev = c.get();
    handled = c.get();
    queue.push_back(std::move(c));
    queued.store(static_cast<int>(queue.size()), std::memory_order_release);
    int waiting = static_cast<int>(queue.size()) - spinning;
    if (waiting <= 0) return false;  // a spinning thread takes it
    if (waiting > idle && threads < HANDLER_THREADS) {
      try {
        std::thread([self = shared_from_this()] { self->work(); }).detach();
        ++threads;
      } catch (const std::system_error&) {
        // no thread to be had: the request waits for a running one
      }
    }
    return idle > 0;
  }

  // lock held: a handler is done with `c`: it leaves the handlers' list and
  // gives its share back, which may let waiting requests in. The sleeping
  // threads to wake for them.
  int finished(Connection& c) {
    if (c.handled_prev)
      c.handled_prev->handled_next = c.handled_next;
    else if (handled == &c)
      handled = c.handled_next;
    if (c.handled_next) c.handled_next->handled_prev = c.handled_prev;
    c.handled_prev = c.handled_next = nullptr;
    std::vector<std::shared_ptr<Connection>> runnable;
    shares.release(c.client, runnable);
    int wake = 0;
    for (auto& next : runnable) wake += enqueue(std::move(next));
    return wake;
  }

  // A thread that has just finished a request looks for the next one for a
  // moment before it sleeps: under load that saves a wake-up per request.
  bool spin_for_work(std::unique_lock<std::mutex>& guard) {
    ++spinning;
    guard.unlock();
    auto until = std::chrono::steady_clock::now() + SPIN_FOR_WORK;
    bool found = false;
    while (!(found = queued.load(std::memory_order_acquire) > 0) && std::chrono::steady_clock::now() < until)
      cpu_relax();
    guard.lock();
    --spinning;
    return found;
  }

  void work() {
    std::unique_lock guard(lock);
    bool spun = false;
    for (;;) {
      if (queue.empty() && !stopping && !spun) {
        spun = true;
        spin_for_work(guard);
        continue;
      }
      if (queue.empty() && !stopping) {
        ++idle;
        work_ready.wait(guard);
        --idle;
        continue;
      }
      if (queue.empty()) break;
      auto c = std::move(queue.front());
      queue.pop_front();
      queued.store(static_cast<int>(queue.size()), std::memory_order_release);
      ++busy;
      guard.unlock();
      serve(c);
      guard.lock();
      int wake = finished(*c);
      c.reset();
      --busy;
      while (wake-- > 0) work_ready.notify_one();
      spun = false;
    }
    // The thread's own state of the crypto library goes with it, before it
    // counts as gone.
    guard.unlock();
    OPENSSL_thread_stop();
    guard.lock();
    --threads;
    changed.notify_all();
  }

  // Answers the request on `transport`; the body bytes still unread, or
  // nullopt when the connection broke.
  template <class AnyTransport>
  std::optional<std::uint64_t> answer(const std::shared_ptr<Connection>& c, AnyTransport& transport) {
    FileServerHandler handler(*config, transport, c->peer);
    try {
      handler.handle(*router);
    } catch (const std::exception& e) {
      if (transport.timed_out())
        log_timed_out(c->peer.ip, transport.timeout_text());  // once, here
      else
        ThreadedHTTPServer::handle_error(c->peer.ip, c->peer.port, e);
    }
    if (transport.broken()) return std::nullopt;
    return handler.body_remaining();
  }

  void serve(const std::shared_ptr<Connection>& c) {
    int fd = c->fd;  // the handler's own until it closes it: a stop only cuts it
    std::string head = c->head.take();
    large_head_bytes.fetch_sub(static_cast<std::int64_t>(std::exchange(c->head_charge, 0)));
    std::optional<std::uint64_t> unread;
    if (c->tls) {
      TlsTransport transport(c->tls.get(), fd, std::move(head), timeouts.progress);
      transport.set_read_floor(timeouts.body_floor);
      unread = answer(c, transport);
      if (unread) transport.close_notify();
    } else {
      SocketTransport transport(fd, std::move(head), timeouts.progress);
      transport.set_read_floor(timeouts.body_floor);
      unread = answer(c, transport);
    }
    if (!unread) {
      c->close_socket();
      return;
    }
    if (closes_at_once(fd, *unread)) {
      c->close_socket();
      return;
    }
    ::shutdown(fd, SHUT_WR);
    c->drain_left = std::min(MAX_DRAIN, *unread + DRAIN_SLACK);
    Loop& loop = c->loop;
    std::lock_guard guard(loop.open_lock);
    if (!loop.open) {
      c->close_socket();
      return;
    }
    asio::post(loop.io, [c] { c->loop.start_drain(c); });
  }
};

// ---- the event loop --------------------------------------------------------

Loop::Loop(ServerCore& server)
    : impl(server), heads(server.timeouts.head), answers(server.timeouts.progress), drains(server.timeouts.drain) {}

void Loop::start_accept() {
  if (closing) return;
  acceptor->async_wait(tcp::acceptor::wait_read, [this](const error_code& ec) {
    if (closing || ec == asio::error::operation_aborted) return;
    if (ec) {
      impl.fail(ec.message());
      return;
    }
    accept_ready();
  });
}

// Takes the connections waiting on the listening socket, a batch at a time
// so that the loop's other connections get their turn in between.
void Loop::accept_ready() {
  for (int taken = 0; taken < ACCEPT_BATCH; ++taken) {
    sockaddr_in from{};
    socklen_t size = sizeof from;
    int fd =
        ::accept4(acceptor->native_handle(), reinterpret_cast<sockaddr*>(&from), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      on_accepted(fd, from);
      if (closing) return;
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
      accept_pause.emplace(io, std::chrono::milliseconds(10));
      accept_pause->async_wait([this](const error_code& e) {
        if (!e && !closing) accept_ready();
      });
      return;
    }
    impl.fail(std::strerror(code));
    return;
  }
  asio::post(io, [this] {
    if (!closing) accept_ready();
  });
}

void Loop::on_accepted(int fd, const sockaddr_in& from) {
  char address[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
  auto c = std::make_shared<Connection>(*this, fd, Peer{address, ntohs(from.sin_port)});
  watch(*c, heads);  // the handshake and the head
  if (impl.tls_context) {
    c->state = Connection::State::first_byte;
    on_first_byte(c);
  } else {
    on_head_readable(c);  // the head is often there already
  }
}

void Loop::wait_for(const std::shared_ptr<Connection>& c, tcp::socket::wait_type what, Connection::State state,
                    void (Loop::*then)(const std::shared_ptr<Connection>&)) {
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
void Loop::on_first_byte(const std::shared_ptr<Connection>& c) {
  unsigned char first = 0;
  ssize_t n;
  do n = ::recv(c->fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    wait_for(c, tcp::socket::wait_read, Connection::State::first_byte, &Loop::on_first_byte);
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
  try {
    c->tls = new_server_session(impl.tls_context.get(), c->fd);
  } catch (const std::exception&) {
    close(*c);
    return;
  }
  c->state = Connection::State::handshake;
  on_handshake(c);
}

void Loop::on_handshake(const std::shared_ptr<Connection>& c) {
  TlsResult r = tls_handshake(c->tls.get());
  switch (r.step) {
    case TlsStep::done:
      c->state = Connection::State::head;
      on_head_readable(c);
      return;
    case TlsStep::want_read:
      wait_for(c, tcp::socket::wait_read, Connection::State::handshake, &Loop::on_handshake);
      return;
    case TlsStep::want_write:
      wait_for(c, tcp::socket::wait_write, Connection::State::handshake, &Loop::on_handshake);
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

void Loop::watch(Connection& c, DeadlineList<Connection>& list) {
  if (!c.held) c.held = c.shared_from_this();
  list.push(c, DeadlineClock::now());
  if (!clock_set || *clock_set > c.watch.deadline) set_clock(c.watch.deadline);
}

void Loop::set_clock(DeadlineClock::time_point when) {
  clock_set = when;
  unsigned round = ++clock_round;
  clock.expires_at(when);
  clock.async_wait([this, round](const error_code& ec) {
    if (ec || round != clock_round) return;
    clock_set.reset();
    on_clock();
  });
}

// Closes the connections whose time is up and sets the clock for the next.
void Loop::on_clock() {
  auto now = DeadlineClock::now();
  while (Connection* c = heads.first()) {
    if (c->watch.deadline > now) break;
    log_timed_out(c->peer.ip, "no complete request head within " + seconds_text(impl.timeouts.head));
    close(*c);
  }
  while (Connection* c = answers.first()) {
    if (c->watch.deadline > now) break;
    log_timed_out(c->peer.ip, "no progress for " + seconds_text(impl.timeouts.progress));
    close(*c);
  }
  while (Connection* c = drains.first()) {
    if (c->watch.deadline > now) break;
    close(*c);
  }
  std::optional<DeadlineClock::time_point> next;
  for (auto* list : {&heads, &answers, &drains})
    if (Connection* c = list->first(); c && (!next || c->watch.deadline < *next)) next = c->watch.deadline;
  if (next) set_clock(*next);
}

void Loop::on_head_readable(const std::shared_ptr<Connection>& c) {
  for (;;) {
    std::size_t n = 0;
    bool ended = false;
    if (c->tls) {
      TlsResult r = tls_read(c->tls.get(), buffer, sizeof buffer);
      if (r.step == TlsStep::want_read || r.step == TlsStep::want_write) {
        auto what = r.step == TlsStep::want_read ? tcp::socket::wait_read : tcp::socket::wait_write;
        wait_for(c, what, Connection::State::head, &Loop::on_head_readable);
        return;
      }
      if (r.step != TlsStep::done) {
        close(*c);  // not TLS after the handshake, or gone: nothing to answer
        return;
      }
      n = r.n;
      ended = n == 0;
    } else {
      ssize_t got = ::recv(c->fd, buffer, sizeof buffer, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
          wait_for(c, tcp::socket::wait_read, Connection::State::head, &Loop::on_head_readable);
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
    } else if (!c->head.add(std::string_view(buffer, n))) {
      if (!charge_head(*c)) {
        refuse_large_head(*c);
        return;
      }
      if (n == sizeof buffer || c->tls) continue;  // a session reads on until it would wait
      wait_for(c, tcp::socket::wait_read, Connection::State::head, &Loop::on_head_readable);
      return;
    }
    // Complete: the connection goes to a handler thread. Its head stays
    // counted until a handler takes it: waiting for a share, it still holds it.
    if (!charge_head(*c)) {
      refuse_large_head(*c);
      return;
    }
    heads.remove(*c);
    std::string_view method, target;
    if (!c->tls && c->head.request_line(method, target) && impl.router->answers_from_memory(method, target)) {
      answer_here(c);
      return;
    }
    c->client = client_key(c->peer, c->head.bytes());
    c->state = Connection::State::handling;
    auto self = std::move(c->held);
    impl.submit(std::move(self));
    return;
  }
}

void Loop::answer_here(const std::shared_ptr<Connection>& c) {
  uncharge_head(*c);
  std::size_t head_size = c->head.head_size();
  std::size_t received = c->head.size();
  StringTransport transport(c->head.take());
  {
    FileServerHandler handler(*impl.config, transport, c->peer);
    try {
      handler.handle(*impl.router);
    } catch (const std::exception& e) {
      ThreadedHTTPServer::handle_error(c->peer.ip, c->peer.port, e);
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

void Loop::send_answer(const std::shared_ptr<Connection>& c) {
  while (c->answer_sent < c->answer.size()) {
    ssize_t n = ::send(c->fd, c->answer.data() + c->answer_sent, c->answer.size() - c->answer_sent,
                       MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      c->answer_sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      watch(*c, answers);  // each wait gets the whole time-out: it follows progress
      wait_for(c, tcp::socket::wait_write, Connection::State::answering, &Loop::send_answer);
      return;
    }
    close(*c);  // the peer has gone
    return;
  }
  std::string().swap(c->answer);
  answers.remove(*c);
  // All that came was this request: what arrives later is not waited for.
  if ((c->unread == 0 && !c->sent_more) || closes_at_once(c->fd, c->unread)) {
    close(*c);
    return;
  }
  ::shutdown(c->fd, SHUT_WR);
  c->drain_left = std::min(MAX_DRAIN, c->unread + DRAIN_SLACK);
  start_drain(c);
}

void Loop::start_drain(const std::shared_ptr<Connection>& c) {
  if (closing) {
    c->state = Connection::State::closed;
    c->close_socket();
    return;
  }
  c->state = Connection::State::draining;
  watch(*c, drains);
  on_drain_readable(c);  // what came before the loop took over is there already
}

void Loop::on_drain_readable(const std::shared_ptr<Connection>& c) {
  for (;;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, c->drain_left));
    ssize_t n = ::recv(c->fd, buffer, want, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_for(c, tcp::socket::wait_read, Connection::State::draining, &Loop::on_drain_readable);
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the peer is done, or gone
    c->drain_left -= static_cast<std::uint64_t>(n);
    if (c->drain_left == 0) break;
  }
  close(*c);
}

bool Loop::charge_head(Connection& c) {
  std::size_t size = c.head.size();
  std::size_t over = size > LARGE_HEAD ? size - LARGE_HEAD : 0;
  if (over <= c.head_charge) return true;
  auto more = static_cast<std::int64_t>(over - c.head_charge);
  if (impl.large_head_bytes.fetch_add(more) + more > LARGE_HEADS_BUDGET) {
    impl.large_head_bytes.fetch_sub(more);
    return false;
  }
  c.head_charge = over;
  return true;
}

void Loop::uncharge_head(Connection& c) {
  if (c.head_charge == 0) return;
  impl.large_head_bytes.fetch_sub(static_cast<std::int64_t>(c.head_charge));
  c.head_charge = 0;
}

void Loop::refuse_large_head(Connection& c) {
  log_connection(c.peer.ip, "Request head refused: large heads use up their memory");
  if (!c.tls) {
    // One try: the answer is small, and a client that does not take it is
    // sending a head nobody needs.
    std::string answer = refusal(431, "Request header fields too large");
    [[maybe_unused]] ssize_t n = ::send(c.fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(c.fd, SHUT_WR);
  }
  close(c);
}

void Loop::close(Connection& c) {
  if (c.state == Connection::State::closed) return;
  auto keep = std::move(c.held);  // the last owner may be the list: it goes at the end
  uncharge_head(c);
  c.state = Connection::State::closed;
  if (c.watch.list) c.watch.list->remove(c);
  c.close_socket();
}

// For a peer that closed without sending anything: it has gone already, and
// a reset instead of an orderly end spares it the wait before its port can
// be used again.
void Loop::abort_close(Connection& c) {
  linger reset{1, 0};
  ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(c);
}

void Loop::close_all() {
  if (closing) return;
  closing = true;
  {
    std::lock_guard guard(open_lock);
    open = false;
  }
  error_code ec;
  if (acceptor) acceptor->close(ec);
  if (accept_pause) accept_pause->cancel();
  ++clock_round;
  clock.cancel();
  for (auto* list : {&heads, &answers, &drains})
    while (Connection* c = list->first()) close(*c);
  keep_running.reset();  // run() returns once the cancelled waits have ended
}

// ---- the server ------------------------------------------------------------

ThreadedHTTPServer::ThreadedHTTPServer(const core::ConfigStore& config, std::shared_ptr<const RequestRouter> router)
    : impl_(std::make_shared<ServerCore>()) {
  impl_->config = &config;
  impl_->router = std::move(router);
}

ThreadedHTTPServer::~ThreadedHTTPServer() {
  {
    std::unique_lock guard(impl_->lock);
    impl_->begin_stop();
    impl_->changed.wait(guard, [&] { return !impl_->serving; });
  }
  server_close();
  finish_handlers(impl_->timeouts.stop_grace);
}

void ThreadedHTTPServer::set_timeouts(const ServerTimeouts& timeouts) {
  impl_->timeouts = timeouts;
  for (auto& loop : impl_->loops) {
    loop->heads.set_delay(timeouts.head);
    loop->answers.set_delay(timeouts.progress);
    loop->drains.set_delay(timeouts.drain);
  }
}

void ThreadedHTTPServer::enable_tls(TlsContext context) {
  // TLS writes through the library's socket layer, which uses write(2): a peer
  // that has gone must come back as EPIPE, not end the process. (Child
  // programs start with every signal at its default.)
  ::signal(SIGPIPE, SIG_IGN);
  impl_->tls_context = std::move(context);
  while (static_cast<int>(impl_->loops.size()) < tls_loop_threads())
    impl_->loops.push_back(std::make_unique<Loop>(*impl_));
}

int ThreadedHTTPServer::handler_threads() { return HANDLER_THREADS; }

int ThreadedHTTPServer::port() const { return impl_->port.load(); }

void ThreadedHTTPServer::bind_and_listen(const std::string& address, int port) {
  Loop& first = *impl_->loops.front();
  int fd = open_listener(address, port);
  first.acceptor.emplace(first.io, tcp::v4(), fd);
  impl_->port.store(listener_port(fd));
}

void ThreadedHTTPServer::serve_forever() {
  auto& loops = impl_->loops;
  {
    std::lock_guard guard(impl_->lock);
    if (impl_->stopping) return;
    if (!loops.front()->acceptor || !loops.front()->acceptor->is_open())
      throw std::runtime_error("serve_forever without a listening socket");
    // Every loop accepts on a listening socket of its own, on the same port.
    int listener = loops.front()->acceptor->native_handle();
    for (std::size_t i = 1; i < loops.size(); ++i)
      if (!loops[i]->acceptor) loops[i]->acceptor.emplace(loops[i]->io, tcp::v4(), open_listener_beside(listener));
    impl_->serving = true;
  }
  for (auto& loop : loops) asio::post(loop->io, [l = loop.get()] { l->start_accept(); });
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < loops.size(); ++i) others.emplace_back([l = loops[i].get()] { l->io.run(); });
  loops.front()->io.run();
  for (auto& t : others) t.join();

  std::lock_guard guard(impl_->lock);
  impl_->serving = false;
  impl_->changed.notify_all();
  if (!impl_->failure.empty()) throw std::runtime_error("accept failed: " + impl_->failure);
}

void ThreadedHTTPServer::shutdown() {
  std::lock_guard guard(impl_->lock);
  impl_->begin_stop();
}

void ThreadedHTTPServer::server_close() {
  std::lock_guard guard(impl_->lock);
  if (impl_->serving) return;
  error_code ec;
  for (auto& loop : impl_->loops)
    if (loop->acceptor) loop->acceptor->close(ec);
}

bool ThreadedHTTPServer::wait_for_handlers(std::chrono::milliseconds limit) const {
  std::unique_lock guard(impl_->lock);
  return impl_->changed.wait_for(guard, limit, [&] { return impl_->threads == 0; });
}

bool ThreadedHTTPServer::finish_handlers(std::chrono::milliseconds grace) {
  std::unique_lock guard(impl_->lock);
  impl_->begin_stop();
  auto none_left = [&] { return impl_->threads == 0; };
  if (impl_->changed.wait_for(guard, grace, none_left)) return true;
  int left = impl_->busy + static_cast<int>(impl_->queue.size());
  core::print_line("Stopping: " + std::to_string(left) + (left == 1 ? " request" : " requests") +
                   " still running after " + seconds_text(grace) + ", closing their connections");
  impl_->cut_handled();
  impl_->changed.wait(guard, none_left);  // what a handler does away from its peer it finishes
  return false;
}

int ThreadedHTTPServer::active_connections() const {
  std::lock_guard guard(impl_->lock);
  return impl_->busy + static_cast<int>(impl_->queue.size());
}

void ThreadedHTTPServer::handle_error(const std::string& peer_ip, int peer_port, const std::exception& error) {
  if (is_peer_gone(error)) return;
  core::print_error_line(std::string(40, '-'));
  core::print_error_line("Exception occurred during processing of request from ('" + peer_ip + "', " +
                         std::to_string(peer_port) + ")");
  core::print_error_line(std::string("Error: ") + core::escape_control(error.what()));
  core::print_error_line(std::string(40, '-'));
}

}  // namespace tarnwell::http

#include "http/threaded_http_server.h"

#include <sched.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/crypto.h>

#include "core/app_log.h"
#include "core/text.h"
#include "http/connection_log.h"
#include "http/connection_loop.h"
#include "http/file_server_handler.h"
#include "http/handler_shares.h"
#include "http/listen_socket.h"
#include "http/socket_transport.h"
#include "http/tls_transport.h"

namespace tarnwell::http {

namespace {
constexpr int HANDLER_THREADS = 64;
// One client's share of the handler threads; clients other than the local
// administrator together leave it one.
constexpr int CLIENT_SHARE = HANDLER_THREADS / 4;
constexpr int OTHERS_SHARE = HANDLER_THREADS - 1;
constexpr auto SPIN_FOR_WORK = std::chrono::microseconds(50);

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

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

// The server's state: what the loops share, the loops, and the handler pool.
struct ServerCore : std::enable_shared_from_this<ServerCore> {
  LoopShared shared;
  std::atomic<int> port{0};

  std::vector<std::unique_ptr<ConnectionLoop>> loops;  // declared before the queue: outlives its connections

  mutable std::mutex lock;
  std::condition_variable work_ready;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Connection>> queue;  // complete heads waiting for a handler
  int threads = 0;  // handler threads started
  int idle = 0;     // handler threads asleep, waiting for work
  int spinning = 0; // handler threads looking for work before they sleep
  std::atomic<int> queued{0};  // the queue's length, read without the lock
  // Requests over a share wait here, a few of each client.
  HandlerShares<std::shared_ptr<Connection>> shares{CLIENT_SHARE, OTHERS_SHARE, ServerLimits{}.waiting_per_client};
  Connection* handled = nullptr;  // connections owned by handler threads, queued or running
  int busy = 0;     // requests being handled
  bool stopping = false;
  bool serving = false;
  std::string failure;

  ServerCore() {
    shared.submit = [this](std::shared_ptr<Connection> c) { return submit(std::move(c)); };
    shared.withdraw = [this](const std::shared_ptr<Connection>& c) {
      std::lock_guard guard(lock);
      return shares.withdraw(c->client, c);
    };
    shared.fail = [this](const std::string& text) { fail(text); };
    int n = loop_threads();
    for (int i = 0; i < n; ++i) loops.push_back(std::make_unique<ConnectionLoop>(shared));
  }

  // lock held
  void begin_stop() {
    stopping = true;
    if (serving)
      for (auto& loop : loops) loop->stop();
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
  // else goes to a handler. A client with too many waiting is refused.
  Admission submit(std::shared_ptr<Connection> c) {
    std::unique_lock guard(lock);
    if (stopping) {
      c->close_socket();
      return Admission::taken;
    }
    ClientKey key = c->client;
    if (!shares.may_admit(key)) return Admission::refused;
    if (!shares.admit(key, c)) {
      c->waited = true;
      return Admission::waiting;
    }
    bool wake = enqueue(std::move(c));
    guard.unlock();
    if (wake) work_ready.notify_one();
    return Admission::taken;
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
    FileServerHandler handler(*shared.config, transport, c->peer);
    try {
      handler.handle(*shared.router);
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
    shared.large_head_bytes.fetch_sub(static_cast<std::int64_t>(std::exchange(c->head_charge, 0)));
    std::optional<std::uint64_t> unread;
    if (c->tls) {
      TlsTransport transport(c->tls.get(), fd, std::move(head), shared.timeouts.progress);
      transport.set_read_floor(shared.timeouts.body_floor);
      unread = answer(c, transport);
      if (unread) transport.close_notify();
    } else {
      SocketTransport transport(fd, std::move(head), shared.timeouts.progress);
      transport.set_read_floor(shared.timeouts.body_floor);
      unread = answer(c, transport);
    }
    if (!unread || closes_at_once(fd, *unread)) {
      c->close_socket();
      if (c->waited) c->loop.let_go(c);  // its loop still watches its wait
    } else {
      c->loop.linger_after(c, *unread);
    }
  }
};

// ---- the server ------------------------------------------------------------

ThreadedHTTPServer::ThreadedHTTPServer(const core::ConfigStore& config, std::shared_ptr<const RequestRouter> router)
    : impl_(std::make_shared<ServerCore>()) {
  impl_->shared.config = &config;
  impl_->shared.router = std::move(router);
}

ThreadedHTTPServer::~ThreadedHTTPServer() {
  {
    std::unique_lock guard(impl_->lock);
    impl_->begin_stop();
    impl_->changed.wait(guard, [&] { return !impl_->serving; });
  }
  server_close();
  finish_handlers(impl_->shared.timeouts.stop_grace);
}

void ThreadedHTTPServer::set_timeouts(const ServerTimeouts& timeouts) {
  impl_->shared.timeouts = timeouts;
  for (auto& loop : impl_->loops) loop->set_timeouts(timeouts);
}

void ThreadedHTTPServer::set_limits(const ServerLimits& limits) {
  impl_->shared.opening.set_limits(limits);
  std::lock_guard guard(impl_->lock);
  impl_->shares.set_max_waiting(limits.waiting_per_client);
}

void ThreadedHTTPServer::enable_tls(TlsContext context) {
  // TLS writes through the library's socket layer, which uses write(2): a peer
  // that has gone must come back as EPIPE, not end the process. (Child
  // programs start with every signal at its default.)
  ::signal(SIGPIPE, SIG_IGN);
  impl_->shared.tls_context = std::move(context);
  while (static_cast<int>(impl_->loops.size()) < tls_loop_threads())
    impl_->loops.push_back(std::make_unique<ConnectionLoop>(impl_->shared));
}

int ThreadedHTTPServer::handler_threads() { return HANDLER_THREADS; }

int ThreadedHTTPServer::port() const { return impl_->port.load(); }

void ThreadedHTTPServer::bind_and_listen(const std::string& address, int port) {
  int fd = open_listener(address, port);
  auto& loops = impl_->loops;
  loops.front()->listen_on(fd);
  impl_->port.store(listener_port(fd));
  // Every loop accepts on a listening socket of its own, on the same port.
  for (std::size_t i = 1; i < loops.size(); ++i) loops[i]->listen_on(open_listener_beside(fd));
}

void ThreadedHTTPServer::serve_forever() {
  auto& loops = impl_->loops;
  {
    std::lock_guard guard(impl_->lock);
    if (impl_->stopping) return;
    if (!loops.front()->listening()) throw std::runtime_error("serve_forever without a listening socket");
    // Loops added after bind_and_listen (TLS enabled later) listen beside the first.
    int listener = loops.front()->listener();
    for (std::size_t i = 1; i < loops.size(); ++i)
      if (!loops[i]->listening()) loops[i]->listen_on(open_listener_beside(listener));
    impl_->serving = true;
  }
  for (auto& loop : loops) loop->start();
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < loops.size(); ++i) others.emplace_back([l = loops[i].get()] { l->run(); });
  loops.front()->run();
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
  for (auto& loop : impl_->loops) loop->close_listener();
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
  report_failure(peer_ip, peer_port, error);
}

}  // namespace tarnwell::http

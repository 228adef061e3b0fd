#pragma once
// One event-loop thread of the server and the connections it owns. The loop
// listens on a socket of its own (one of the port's group), accepts without
// blocking, shakes hands for TLS, collects each request head, answers there
// the requests the router answers from memory, hands every other complete
// head to the handler pool, and takes what a peer still sends before a close
// (the lingering close). A complete request that waits for its client's
// share of the handlers is watched here too, and answered 503 from here when
// it waits too long or its client has too many waiting. Time-outs are deadline lists, one per delay, with
// one clock for all of them.
#include <netinet/in.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/deadline_list.h"
#include "http/file_server_handler.h"
#include "http/handler_shares.h"
#include "http/head_collector.h"
#include "http/opening_connections.h"
#include "http/request_router.h"
#include "http/server_limits.h"
#include "http/server_timeouts.h"
#include "http/tls_context.h"
#include "http/tls_session.h"

namespace tarnwell::core {
class ConfigStore;
}

namespace tarnwell::http {

class ConnectionLoop;

// One accepted connection. Its loop owns it while it shakes hands, collects
// the head, takes an answer made on the loop and during the lingering close;
// in between, one handler thread does. Its descriptor is its own until the
// loop first has to wait on it; from then on the loop's reactor knows it too.
struct Connection : std::enable_shared_from_this<Connection> {
  enum class State { first_byte, handshake, head, handling, answering, draining, closed };

  Connection(ConnectionLoop& owner, int descriptor, Peer from);
  ~Connection() { close_socket(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Calls `then(error)` once the socket is ready for `what` (the loop only).
  void wait(boost::asio::ip::tcp::socket::wait_type what, std::function<void(const boost::system::error_code&)> then);
  // Closes the descriptor (once); from the thread that owns the connection.
  void close_socket();
  // Ends both directions of a connection a handler owns, from any thread;
  // its descriptor stays open until the handler closes it.
  void cut();

  ConnectionLoop& loop;
  int fd;
  std::mutex fd_lock;                                      // between closing the descriptor and a stop cutting it
  std::optional<boost::asio::ip::tcp::socket> registered;  // the descriptor, once the loop has waited on it
  State state = State::head;
  SslSession tls;  // set once the first record of a TLS handshake has arrived
  int low_water = 0;      // the socket's low-water mark while that record arrives
  int early_wakeups = 0;  // readable with less than that
  HeadCollector head;
  Peer peer;
  ClientKey client;             // whose share of the handlers its request takes
  std::size_t head_charge = 0;  // its bytes beyond the large-head size, counted in the budget
  bool opening = false;           // counted among its address's opening connections
  std::size_t opening_bytes = 0;  // its head's bytes, counted for its address
  std::uint64_t drain_left = 0;
  std::uint64_t unread = 0;  // of the declared body, once answered on the loop
  bool sent_more = false;    // bytes past the request came with it
  bool waited = false;       // waited for its client's share (set under the server's lock)
  std::string answer;        // made on the loop, being sent
  std::size_t answer_sent = 0;
  // In one of the loop's deadline lists while the loop owns it, or while it
  // waits for a handler (when a handler may take it first).
  DeadlineLinks<Connection> watch;
  std::shared_ptr<Connection> held;    // keeps it alive while it is in such a list
  Connection* handled_prev = nullptr;  // in the server's list while a handler owns it
  Connection* handled_next = nullptr;
};

// What became of a complete head handed to the handler pool.
enum class Admission {
  taken,    // a handler has it, or will have it as soon as one is free
  waiting,  // it waits for its client's share; the loop watches its time
  refused,  // its client has too many waiting: the loop answers it
};

// What every loop of a server reads, set before serving.
struct LoopShared {
  const core::ConfigStore* config = nullptr;
  std::shared_ptr<const RequestRouter> router;
  TlsContext tls_context;  // empty: plain HTTP only
  ServerTimeouts timeouts;
  std::atomic<std::int64_t> large_head_bytes{0};  // every head's bytes beyond LARGE_HEAD
  OpeningConnections opening;                     // the connections without a complete head, by address
  std::atomic<std::int64_t> last_trim{0};         // when memory was last given back (steady clock, ns)
  // A complete head for the handler pool (from a loop's thread). A refused
  // one stays the loop's.
  std::function<Admission(std::shared_ptr<Connection>)> submit;
  // Takes back a request that waits for its client's share; false when a
  // handler has taken it already.
  std::function<bool(const std::shared_ptr<Connection>&)> withdraw;
  // Accepting failed for good: the server stops with this text.
  std::function<void(const std::string&)> fail;
};

// After a complete answer: true when the connection may close at once, as
// the request was read to its end and the peer sends nothing more (the answer
// goes out ahead of the close), or the peer has gone. Otherwise the answer is
// sent on its way with the end of the stream, and the loop takes what the
// peer still sends before closing, so that unread request bytes do not turn
// into a reset that destroys the answer in flight.
bool closes_at_once(int fd, std::uint64_t unread);

// The bytes of a head past this size count against one budget for all connections.
inline constexpr std::size_t LARGE_HEAD = 64 << 10;

class ConnectionLoop {
 public:
  explicit ConnectionLoop(LoopShared& shared);
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  // Accepts on `listener` (a listening socket it then owns) once started.
  void listen_on(int listener);
  bool listening() const { return acceptor_.has_value(); }
  int listener() { return acceptor_->native_handle(); }
  // Closes the listening socket (not while running).
  void close_listener();
  void set_timeouts(const ServerTimeouts& timeouts);

  // Runs the loop on the calling thread until stop() has closed everything.
  void run();
  // Safe from any thread: starts accepting once run.
  void start();
  // Safe from any thread: closes the listening socket and every connection
  // the loop holds; run() returns once they are gone.
  void stop();

  // From the handler thread that answered `c` with `unread` body bytes not
  // read: the sending side ends, and the loop takes the rest before closing.
  void linger_after(const std::shared_ptr<Connection>& c, std::uint64_t unread);
  // From the handler thread that closed `c` after it had waited for a share:
  // the loop stops watching that wait and lets go of it.
  void let_go(const std::shared_ptr<Connection>& c);

 private:
  friend struct Connection;
  using Step = void (ConnectionLoop::*)(const std::shared_ptr<Connection>&);

  void start_accept();
  void accept_ready();
  void on_accepted(int fd, const sockaddr_in& from);
  void on_first_byte(const std::shared_ptr<Connection>& c);
  bool first_record_arrived(Connection& c);
  void on_handshake(const std::shared_ptr<Connection>& c);
  void on_head_readable(const std::shared_ptr<Connection>& c);
  // Calls `then` once the socket is ready, while the connection is still in `state`.
  void wait_for(const std::shared_ptr<Connection>& c, boost::asio::ip::tcp::socket::wait_type what,
                Connection::State state, Step then);
  // Answers a request from memory here with `router`, then sends the answer
  // without waiting.
  void answer_here(const std::shared_ptr<Connection>& c, const RequestRouter& router);
  // A complete head goes to the handler pool, or waits for its share, or is
  // refused and answered here.
  void hand_over(const std::shared_ptr<Connection>& c);
  void on_waited_too_long(const std::shared_ptr<Connection>& c);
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
  // Answers 431 and closes; `why` goes to the log unless it is empty.
  void refuse_large_head(Connection& c, const std::string& why);
  // Counts `n` more head bytes for the connection's address; false when its
  // unfinished heads would hold more than they may, and it was refused.
  bool count_opening_bytes(Connection& c, std::size_t n);
  // The connection has a complete head or is closing: its address counts it no more.
  void leave_opening(Connection& c);
  // Gives freed memory back to the system soon, at most once a second.
  void give_memory_back();
  void close(Connection& c);
  void abort_close(Connection& c);
  void close_all();

  static constexpr std::size_t READ_BLOCK = 16384;

  LoopShared& shared_;
  boost::asio::io_context io_{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_running_{
      boost::asio::make_work_guard(io_)};
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  std::optional<boost::asio::steady_timer> accept_pause_;
  DeadlineList<Connection> heads_;    // the handshake and the head, from the arrival
  DeadlineList<Connection> answers_;  // an answer made on the loop that the peer is slow to take
  DeadlineList<Connection> drains_;   // the lingering close
  DeadlineList<Connection> waiting_;  // complete requests waiting for their client's share
  boost::asio::steady_timer clock_{io_};
  std::optional<DeadlineClock::time_point> clock_set_;  // when the pending wait of the clock ends
  unsigned clock_round_ = 0;                            // a cancelled wait of the clock is ignored
  bool closing_ = false;
  std::optional<boost::asio::steady_timer> trim_timer_;
  bool trim_pending_ = false;
  char buffer_[READ_BLOCK];

  std::mutex open_lock_;
  bool open_ = true;  // false once closing: handler threads close their connections themselves
};

}  // namespace tarnwell::http

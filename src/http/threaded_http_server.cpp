#include "http/threaded_http_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/app_log.h"
#include "http/file_server_handler.h"
#include "http/socket_transport.h"

namespace tarnwell::http {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
constexpr int LISTEN_BACKLOG = 5;
// Threads kept waiting in accept() once their connection is done.
constexpr int MAX_IDLE_ACCEPTORS = 8;

bool is_peer_gone(const std::exception& error) {
  if (auto* se = dynamic_cast<const std::system_error*>(&error)) {
    int code = se->code().value();
    return code == ECONNRESET || code == EPIPE || code == ECONNABORTED;
  }
  return false;
}

// After the answer, stop sending and give the peer a moment to take it before
// the socket closes, so that unread request bytes do not turn into a reset
// that destroys the answer in flight.
void lingering_close(int fd) {
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  pollfd p{fd, POLLIN, 0};
  for (int rounds = 0; rounds < 64; ++rounds) {
    if (::poll(&p, 1, 2000) <= 0) break;
    ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n <= 0) break;
  }
  ::close(fd);
}

Peer peer_of(const sockaddr_storage& addr) {
  Peer peer;
  if (addr.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    peer = {text, ntohs(in->sin_port)};
  }
  return peer;
}
}  // namespace

// Every connection gets a thread of its own: the thread that accepted it.
// Before it serves, it makes sure another thread waits in accept(), so the
// short listen queue is drained at once and no connection waits for another.
// A thread whose connection is done goes back to accept() while fewer than
// MAX_IDLE_ACCEPTORS wait there, so threads are rarely created.
struct ThreadedHTTPServer::Impl : std::enable_shared_from_this<Impl> {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  app::Services* services = nullptr;

  std::mutex lock;
  std::condition_variable changed;
  bool stopping = false;
  int accepting = 0;  // threads waiting in accept()
  int busy = 0;       // threads serving a connection
  std::string failure;

  void spawn_acceptor() {  // lock held
    ++accepting;
    try {
      std::thread([self = shared_from_this()] { self->acceptor_loop(); }).detach();
    } catch (const std::system_error&) {
      --accepting;
    }
  }

  void acceptor_loop() {
    int listen_fd = acceptor.native_handle();
    std::unique_lock guard(lock);
    while (!stopping) {
      guard.unlock();
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
      int error = errno;
      guard.lock();
      if (fd < 0) {
        if (stopping) break;
        if (error == EINTR || error == ECONNABORTED) continue;
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
          guard.unlock();
          ::poll(nullptr, 0, 10);  // out of descriptors: let connections finish
          guard.lock();
          continue;
        }
        failure = std::system_category().message(error);
        stopping = true;
        break;
      }
      if (stopping) {
        ::close(fd);
        break;
      }
      --accepting;
      ++busy;
      if (accepting == 0) spawn_acceptor();
      guard.unlock();
      serve(fd, peer_of(addr));
      guard.lock();
      --busy;
      if (stopping || accepting >= MAX_IDLE_ACCEPTORS) return;
      ++accepting;
    }
    --accepting;
    changed.notify_all();
  }

  void serve(int fd, const Peer& peer) {
    try {
      SocketTransport transport(fd);
      FileServerHandler handler(*services, transport, peer);
      handler.handle();
    } catch (const std::exception& e) {
      ThreadedHTTPServer::handle_error(peer.ip, peer.port, e);
    }
    lingering_close(fd);
  }
};

ThreadedHTTPServer::ThreadedHTTPServer(app::Services& services) : impl_(std::make_shared<Impl>()), services_(services) {
  impl_->services = &services;
}

ThreadedHTTPServer::~ThreadedHTTPServer() {
  shutdown();
  std::unique_lock guard(impl_->lock);
  impl_->changed.wait(guard, [&] { return impl_->accepting == 0; });
  guard.unlock();
  server_close();
}

void ThreadedHTTPServer::bind_and_listen(const std::string& address, int port) {
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4(address), static_cast<unsigned short>(port));
  auto& acceptor = impl_->acceptor;
  auto check = [](const boost::system::error_code& e) {
    if (e) throw std::runtime_error("[Errno " + std::to_string(e.value()) + "] " + e.message());
  };
  acceptor.open(endpoint.protocol(), ec);
  check(ec);
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  check(ec);
  acceptor.bind(endpoint, ec);
  check(ec);
  acceptor.listen(LISTEN_BACKLOG, ec);
  check(ec);
  port_.store(acceptor.local_endpoint().port());
}

void ThreadedHTTPServer::serve_forever() {
  std::unique_lock guard(impl_->lock);
  if (impl_->stopping) return;
  impl_->spawn_acceptor();
  impl_->changed.wait(guard, [&] { return impl_->stopping && impl_->accepting == 0; });
  if (!impl_->failure.empty()) throw std::runtime_error("accept failed: " + impl_->failure);
}

void ThreadedHTTPServer::shutdown() {
  std::lock_guard guard(impl_->lock);
  impl_->stopping = true;
  // Wakes every thread blocked in accept(); the socket stays open until server_close.
  if (impl_->acceptor.is_open()) ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  impl_->changed.notify_all();
}

void ThreadedHTTPServer::server_close() {
  std::lock_guard guard(impl_->lock);
  boost::system::error_code ec;
  if (impl_->accepting == 0 && impl_->acceptor.is_open()) impl_->acceptor.close(ec);
}

int ThreadedHTTPServer::active_connections() const {
  std::lock_guard guard(impl_->lock);
  return impl_->busy;
}

void ThreadedHTTPServer::handle_error(const std::string& peer_ip, int peer_port, const std::exception& error) {
  if (is_peer_gone(error)) return;
  app::print_error_line(std::string(40, '-'));
  app::print_error_line("Exception occurred during processing of request from ('" + peer_ip + "', " +
                        std::to_string(peer_port) + ")");
  app::print_error_line(std::string("Error: ") + error.what());
  app::print_error_line(std::string(40, '-'));
}

}  // namespace tarnwell::http

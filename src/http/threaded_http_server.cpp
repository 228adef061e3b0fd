#include "http/threaded_http_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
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
}  // namespace

struct ThreadedHTTPServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::atomic<bool> stopping{false};
  ~Impl() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
};

ThreadedHTTPServer::ThreadedHTTPServer(app::Services& services)
    : impl_(std::make_unique<Impl>()), services_(services) {}

ThreadedHTTPServer::~ThreadedHTTPServer() { server_close(); }

void ThreadedHTTPServer::bind_and_listen(const std::string& address, int port) {
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4(address), static_cast<unsigned short>(port));
  auto& acceptor = impl_->acceptor;
  auto fail = [](const boost::system::error_code& e) {
    throw std::runtime_error("[Errno " + std::to_string(e.value()) + "] " + e.message());
  };
  acceptor.open(endpoint.protocol(), ec);
  if (ec) fail(ec);
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) fail(ec);
  acceptor.bind(endpoint, ec);
  if (ec) fail(ec);
  acceptor.listen(LISTEN_BACKLOG, ec);
  if (ec) fail(ec);
  acceptor.non_blocking(true, ec);
  port_.store(acceptor.local_endpoint().port());
}

void ThreadedHTTPServer::serve_forever() {
  int listen_fd = impl_->acceptor.native_handle();
  pollfd fds[2] = {{listen_fd, POLLIN, 0}, {impl_->wake_fd, POLLIN, 0}};
  while (!impl_->stopping.load()) {
    int ready = ::poll(fds, 2, 500);
    if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
    if (impl_->stopping.load()) break;
    if (ready <= 0 || !(fds[0].revents & POLLIN)) continue;
    // Take every connection that is waiting.
    for (;;) {
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          ::poll(nullptr, 0, 10);  // out of descriptors: let connections finish
          break;
        }
        throw std::system_error(errno, std::generic_category(), "accept");
      }
      Peer peer;
      if (addr.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&addr);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        peer = {text, ntohs(in->sin_port)};
      }
      app::Services& services = services_;
      try {
        active_->fetch_add(1);
        std::thread([fd, peer = std::move(peer), &services, active = active_] {
          try {
            SocketTransport transport(fd);
            FileServerHandler handler(services, transport, peer);
            handler.handle();
          } catch (const std::exception& e) {
            handle_error(peer.ip, peer.port, e);
          }
          lingering_close(fd);
          active->fetch_sub(1);
        }).detach();
      } catch (const std::system_error&) {
        active_->fetch_sub(1);
        ::close(fd);  // no thread to be had: the client may try again
      }
    }
  }
}

void ThreadedHTTPServer::shutdown() {
  impl_->stopping.store(true);
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(impl_->wake_fd, &one, sizeof one);
}

void ThreadedHTTPServer::server_close() {
  boost::system::error_code ec;
  if (impl_->acceptor.is_open()) impl_->acceptor.close(ec);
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

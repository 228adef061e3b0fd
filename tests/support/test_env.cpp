/*
 * Gives tests a throwaway home, small socket helpers and a server running in the test's own
 * process. TestServer loads the services, listens on a port the system picks and serves from a
 * thread until its destructor stops it. Raw requests built by request() go out over a socket
 * through exchange(), or through dispatch() with no socket at all, and parse_response() turns the
 * raw answer into fields to check.
 */
#include "support/test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "app/tls_setup.h"
#include "core/config_store.h"
#include "core/data_paths.h"
#include "core/text.h"
#include "http/file_server_handler.h"
#include "http/transport.h"
#include "support/tls_client.h"

namespace tarnwell::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tarnwell-test-XXXXXX").string();
  // mkdtemp creates the directory and writes its real name over the X's in `pattern`, so the path
  // is taken only afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away rights on the directory; without them the removal would fail.
  // Errors go to `ec`, because a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

TestHome::TestHome() {
  if (const char* h = std::getenv("HOME")) old_home_ = h;
  if (const char* a = std::getenv("APPDATA")) {
    old_appdata_ = a;
    // Remembers that the variable was set, even to an empty value, so that the destructor can tell
    // restoring it from unsetting it.
    had_appdata_ = true;
  }
  fs::create_directories(home());
  fs::create_directories(program_dir());
  ::setenv("HOME", home().c_str(), 1);
  ::setenv("APPDATA", (root_.path() / "appdata").c_str(), 1);
  core::set_program_dir(program_dir());
}

TestHome::~TestHome() {
  ::setenv("HOME", old_home_.c_str(), 1);
  if (had_appdata_)
    ::setenv("APPDATA", old_appdata_.c_str(), 1);
  else
    ::unsetenv("APPDATA");
  core::set_program_dir({});
}

// Names match in any case and the first match wins. A missing header and an empty one both give
// empty text; has_header() tells them apart.
std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (core::iequals(k, name)) return v;
  return {};
}

bool Response::has_header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (core::iequals(k, name)) return true;
  return false;
}

Response parse_response(const std::string& raw) {
  Response r;
  r.raw = raw;
  auto head_end = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, head_end);
  // Without the blank line the whole input counts as headers and the body is empty. The body is
  // kept exactly as received, with no transfer coding undone.
  r.body = head_end == std::string::npos ? std::string() : raw.substr(head_end + 4);
  std::size_t pos = 0;
  auto next_line = [&]() {
    auto end = head.find("\r\n", pos);
    std::string line = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // At the last line `pos` moves to the end of the head, which ends the loop below.
    pos = end == std::string::npos ? head.size() : end + 2;
    return line;
  };
  r.status_line = next_line();
  if (r.status_line.size() >= 12) {
    r.status = std::atoi(r.status_line.substr(9, 3).c_str());
    r.reason = r.status_line.substr(13);
  }
  while (pos < head.size()) {
    std::string line = next_line();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    r.headers.emplace_back(line.substr(0, colon), std::string(core::trim(line.substr(colon + 1))));
  }
  return r;
}

int connect_loopback(int port, int limit_seconds, int receive_buffer) {
  return connect_to("127.0.0.1", port, limit_seconds, receive_buffer);
}

// Returns a socket that the caller must close, or -1 with nothing left open. A limit of 0 seconds
// means waiting without end, and a receive buffer of 0 keeps the system's default. The buffer is
// set before connecting so that it counts in the handshake.
int connect_to(const std::string& address, int port, int limit_seconds, int receive_buffer) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  timeval limit{limit_seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Binding with port 0 lets the system choose, and getsockname reads the choice back. The socket is
// closed before returning, so nothing reserves the port afterwards.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};  // every address: the program listens on all of them
  addr.sin_family = AF_INET;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// send may take only part of the data, so it goes on with the rest. MSG_NOSIGNAL turns a closed
// peer into a false result; otherwise SIGPIPE could end the whole test program.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

ConnectionFrom::ConnectionFrom(int port, const std::string& source, int limit_seconds)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  timeval limit{limit_seconds, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  connected_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
               ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

ConnectionFrom::~ConnectionFrom() { ::close(fd_); }

std::string ConnectionFrom::read_to_end() const {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

std::string ConnectionFrom::read_to_end_if_closed() const {
  pollfd p{fd_, POLLIN, 0};
  // Asks without waiting. The end of the stream counts as readable too, but so does waiting data,
  // after which read_to_end() goes on until the close or the time limit.
  if (::poll(&p, 1, 0) <= 0) return {};
  return read_to_end();
}

std::string exchange(int port, const std::string& raw, bool end_sending) {
  return exchange_at("127.0.0.1", port, raw, end_sending);
}

std::string exchange_at(const std::string& address, int port, const std::string& raw, bool end_sending) {
  int fd = connect_to(address, port, 0);  // waits as long as the server takes
  if (fd < 0) throw std::runtime_error("cannot connect");
  send_all(fd, raw);
  // Closes only the sending half; the answer can still be read.
  if (end_sending) ::shutdown(fd, SHUT_WR);  // the whole request is out
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // The answer ends where the server closes the connection, so a request that keeps it open
    // waits for that close.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Adds Host and Content-Length only when `headers` lacks them, in any case of letters, so a test
// can send wrong values on purpose. A body of "abc" gets a length of 3; an empty body gets none.
std::string request(const std::string& method, const std::string& target,
                    const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
  std::string out = method + " " + target + " HTTP/1.1\r\n";
  bool has_host = false, has_length = false;
  for (const auto& [k, v] : headers) {
    has_host = has_host || core::iequals(k, "Host");
    has_length = has_length || core::iequals(k, "Content-Length");
  }
  if (!has_host) out += "Host: 127.0.0.1\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  if (!body.empty() && !has_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n" + body;
  return out;
}

TestServer::TestServer(const http::ServerTimeouts& timeouts, bool tls, const std::string& address)
    : address_(address),
      services_(app::load_services()), dispatch_(std::make_shared<app::RequestDispatch>(services_)) {
  server_ = std::make_unique<http::ThreadedHTTPServer>(*services_.config, dispatch_);
  // Timeouts and TLS are set before the server listens, so the first connection already meets
  // them.
  server_->set_timeouts(timeouts);
  if (tls) {
    app::TlsSetup setup =
        app::set_up_tls(*services_.config->config(), home_.data_dir(), home_.data_dir(), app::this_machine());
    if (!setup.context) throw std::runtime_error(setup.line);
    server_->enable_tls(std::move(setup.context));
    services_.tls->set_on(setup.fingerprint);
  }
  // Port 0 lets the system pick a free one, which is read back once the socket is bound. Only then
  // does the thread start serving.
  server_->bind_and_listen(address_, 0);
  port_ = server_->port();
  thread_ = std::thread([this] { server_->serve_forever(); });
}

TestServer::~TestServer() {
  // shutdown() makes serve_forever() return, without which join() would wait for ever. The
  // listening socket is closed after the thread has ended.
  server_->shutdown();
  thread_.join();
  server_->server_close();
  // Handler threads are detached: wait until none uses the services any more
  // and each has released its own state.
  server_->wait_for_handlers(std::chrono::seconds(5));
}

Response TestServer::send_tls(const std::string& raw_request) {
  return parse_response(tls_exchange(port_, raw_request));
}

// Handles one request on the calling thread over an in-memory transport. The peer address is
// whatever the test claims, with a fixed port, so rules that depend on the client's address can be
// tested without a network.
Response dispatch(app::Services& services, const std::string& peer_ip, const std::string& raw_request) {
  http::StringTransport transport(raw_request);
  app::RequestDispatch dispatch(services);
  http::FileServerHandler handler(*services.config, transport, {peer_ip, 40000});
  handler.handle(dispatch);
  return parse_response(transport.output());
}

}  // namespace tarnwell::testing

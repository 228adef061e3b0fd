#pragma once
// Test fixtures: a temporary home and data folder, the service bundle built
// over it, the real server on an ephemeral port, and a raw HTTP client.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/request_dispatch.h"
#include "app/services.h"
#include "http/threaded_http_server.h"

namespace tarnwell::testing {

// A fresh folder removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// HOME and APPDATA point into a temporary folder for the object's lifetime,
// and the program folder is a temporary folder of its own.
class TestHome {
 public:
  TestHome();
  ~TestHome();
  std::filesystem::path home() const { return root_.path() / "home"; }
  std::filesystem::path data_dir() const { return root_.path() / "appdata" / "Tarnwell"; }
  std::filesystem::path program_dir() const { return root_.path() / "program"; }
  std::filesystem::path upload_dir() const { return home() / "Downloads" / "ServerUploads"; }

 private:
  TempDir root_;
  std::string old_home_, old_appdata_;
  bool had_appdata_ = false;
};

// A parsed HTTP response.
struct Response {
  std::string raw;
  std::string status_line;
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (case-insensitive), or empty text.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

Response parse_response(const std::string& raw);

// A TCP socket connected to 127.0.0.1:port whose reads and writes give up
// after `limit_seconds` (never when 0), or -1 when it cannot connect. A `receive_buffer`
// above zero is set before connecting.
int connect_loopback(int port, int limit_seconds = 30, int receive_buffer = 0);
// The same to another IPv4 address of this machine.
int connect_to(const std::string& address, int port, int limit_seconds = 30, int receive_buffer = 0);

// A TCP port on this machine that nothing listens on right now, for --port.
int free_port();

// Sends all of `data` on `fd`; false when the peer stopped taking it (the
// server may answer and close before it has read everything).
bool send_all(int fd, std::string_view data);

// A connection to 127.0.0.1:port from `source` (an address of this machine,
// such as 127.0.0.2), so the server sees that address as its peer. Reads and
// writes give up after `limit_seconds`.
class ConnectionFrom {
 public:
  ConnectionFrom(int port, const std::string& source, int limit_seconds = 20);
  ~ConnectionFrom();
  ConnectionFrom(const ConnectionFrom&) = delete;
  ConnectionFrom& operator=(const ConnectionFrom&) = delete;
  int fd() const { return fd_; }
  bool connected() const { return connected_; }
  bool send(std::string_view data) const { return send_all(fd_, data); }
  // Everything until the server closes, or what came before the read limit.
  std::string read_to_end() const;
  // What the server sent, when it has closed the connection already.
  std::string read_to_end_if_closed() const;

 private:
  int fd_;
  bool connected_ = false;
};

// Sends `raw` on a new connection to 127.0.0.1:port, ends the sending side
// (unless `end_sending` is false: browsers keep it open until they are
// answered), and reads until the server closes.
std::string exchange(int port, const std::string& raw, bool end_sending = true);
// The same to `address`:port.
std::string exchange_at(const std::string& address, int port, const std::string& raw, bool end_sending = true);

// A request text: method, target, headers (Host is added unless given), body.
std::string request(const std::string& method, const std::string& target,
                    const std::vector<std::pair<std::string, std::string>>& headers = {},
                    const std::string& body = {});

// The real server on 127.0.0.1:<ephemeral port> over the services of a TestHome.
class TestServer {
 public:
  // With `tls`, the server also answers TLS on its port, with the data
  // folder's own certificate (made at start). It listens on `address`, one
  // of this machine's IPv4 addresses, where its requests below go too.
  explicit TestServer(const http::ServerTimeouts& timeouts = {}, bool tls = false,
                      const std::string& address = "127.0.0.1");
  ~TestServer();
  int port() const { return port_; }
  const std::string& address() const { return address_; }
  app::Services& services() { return services_; }
  http::ThreadedHTTPServer& server() { return *server_; }
  const TestHome& home() const { return home_; }
  Response send(const std::string& raw_request) { return parse_response(exchange_at(address_, port_, raw_request)); }
  // The same over TLS (the server must have been started with it).
  Response send_tls(const std::string& raw_request);
  Response get(const std::string& target, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return send(request("GET", target, headers));
  }
  // A GET as a browser sends it, its sending side open until the answer is
  // in: a client that ends it first has left as far as long answers go.
  Response get_as_browser(const std::string& target) {
    return parse_response(exchange_at(address_, port_, request("GET", target), false));
  }
  Response post(const std::string& target, const std::string& body,
                const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return send(request("POST", target, headers, body));
  }

 private:
  TestHome home_;
  std::string address_;
  app::Services services_;
  std::shared_ptr<const app::RequestDispatch> dispatch_;
  std::unique_ptr<http::ThreadedHTTPServer> server_;
  std::thread thread_;
  int port_ = 0;
};

// Runs one request through the dispatcher without a socket, as if it came
// from `peer_ip`.
Response dispatch(app::Services& services, const std::string& peer_ip, const std::string& raw_request);

}  // namespace tarnwell::testing

#pragma once
// One request on one connection: the request's context (peer, head, body, who
// the client is) and the ways to answer it. Endpoint handlers and page
// generators live in their own subsystems and take this object; what answers
// a request is the RequestRouter that handle() is given.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/byte_reader.h"
#include "http/request_head.h"
#include "http/request_router.h"
#include "http/transport.h"

namespace tarnwell::core {
class ConfigStore;
}

namespace tarnwell::http {

struct Peer {
  std::string ip;  // dotted IPv4 text
  int port = 0;
};

// A request body that cannot be read as its Content-Length declares.
struct BadBody : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A body refused before anything is built from it: longer than the endpoint
// reads (413) or JSON nested deeper than MAX_JSON_DEPTH (400). Endpoints
// answer it with its status and text.
struct BodyRefused : std::runtime_error {
  BodyRefused(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

inline constexpr std::size_t MAX_JSON_DEPTH = 64;
inline constexpr std::string_view INVALID_JSON_BODY = "request body is not valid JSON";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class FileServerHandler {
 public:
  // `config` names the administrators and the trusted proxies.
  FileServerHandler(const core::ConfigStore& config, Transport& transport, Peer peer);

  // Reads one request from the transport and has `router` answer it.
  void handle(const RequestRouter& router);

  // ---- the request -------------------------------------------------------
  const Peer& peer() const { return peer_; }
  const RequestHead& head() const { return head_; }
  const std::string& method() const { return head_.method; }
  const std::string& raw_path() const { return head_.target; }  // as sent, query included
  const std::string& path() const { return parsed_path_; }      // parsed, not decoded
  std::string header(std::string_view name) const { return head_.headers.get(name); }
  std::string user_agent() const { return header("User-Agent"); }

  // Declared body length (0 without Content-Length).
  std::uint64_t content_length() const { return content_length_; }
  // Reads up to `size` bytes of what remains of the declared body.
  std::size_t read_body_some(char* data, std::size_t size);
  std::uint64_t body_remaining() const { return body_remaining_; }
  // The whole declared body, held in memory as it arrives (a declared length
  // is only a claim). Throws BodyRefused (413) without reading anything when
  // the declared length is over `limit`, BadBody when the body ends early.
  std::string read_body(std::size_t limit = 16 * 1024 * 1024);
  // read_body, then BodyRefused (400, INVALID_JSON_BODY) when the text nests
  // deeper than MAX_JSON_DEPTH: text a JSON parser may be handed.
  std::string read_json_text(std::size_t limit);
  // The body as JSON, read as read_json_text does; an empty body counts as {}.
  // Throws nlohmann::json::exception (with the parser's message) when it is not JSON.
  nlohmann::json read_json_body(std::size_t limit);

  // ---- who is asking -----------------------------------------------------
  bool is_behind_proxy() const;           // a proxy or tunnel header is present
  std::string get_client_ip() const;      // the forwarded address when believed, else the peer
  std::string get_effective_client_ip() const;
  bool is_local_admin(std::string_view client_ip) const;
  // True for a direct request that may use the local rules (local addresses
  // are admitted, administrators recognised): not through a proxy, and not a
  // loopback request that names a foreign host.
  bool is_direct_local() const;
  // The value of is_remote for the access list: the opposite of is_direct_local.
  bool is_remote_for_access() const { return !is_direct_local(); }

  // ---- answers -----------------------------------------------------------
  void send_json(int status, const nlohmann::ordered_json& body);
  void send_html(std::string_view page, int status = 200);
  void send_error(int status, std::string_view message);
  // Streams a file as a download; answers 500 "Download error" when it cannot be opened.
  void send_file(const std::filesystem::path& file);
  // Status line, Server, Date, the given headers and the common headers.
  void send_head(int status, std::string_view reason, const HeaderList& headers);
  // 200 with `body`, which browsers may keep for `max_age_seconds`: the one
  // answer without the common no-store header (icons, the web app manifest).
  void send_cacheable(std::string_view content_type, std::string_view body, int max_age_seconds);
  void write_body(std::string_view data);
  // Sends bytes [offset, end) of an open file as body, 256 KiB at a time,
  // through the kernel where the transport allows. Throws when the file ends
  // early or the connection fails.
  void write_file_body(int fd, std::uint64_t offset, std::uint64_t end);
  // True once the head is written; it goes out with the first body bytes,
  // before the body is read, or when the handler ends.
  bool head_sent() const { return head_sent_; }
  // True once the client has left (Transport::peer_gone): work on an answer
  // not yet begun can stop.
  bool peer_gone() const { return transport_.peer_gone(); }

  // The access log: prints "[HH:MM:SS] {peer} - {text}" unless 1 <= status <= 399.
  void log_message(std::string_view text, int status) const;

 private:
  void log_request(int status) const;
  void write_head(int status, std::string_view reason, const HeaderList& headers, std::string_view caching);
  void flush_head();

  const core::ConfigStore& config_;
  Transport& transport_;
  ByteReader reader_;
  Peer peer_;
  RequestHead head_;
  std::string parsed_path_;
  std::uint64_t content_length_ = 0;
  std::uint64_t body_remaining_ = 0;
  bool head_sent_ = false;
  std::string unsent_head_;     // written by the handler, not yet on the wire
  bool continue_sent_ = false;  // "100 Continue" considered
  mutable std::optional<bool> foreign_host_;
};

}  // namespace tarnwell::http

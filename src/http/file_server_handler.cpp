#include "http/file_server_handler.h"

#include <ctime>

#include "core/app_log.h"
#include "core/assets.h"
#include "core/config_store.h"
#include "core/json_depth.h"
#include "core/page_template.h"
#include "core/text.h"
#include "core/version.h"
#include "http/http_status.h"
#include "http/local_host.h"
#include "http/proxy_headers.h"
#include "http/url_codec.h"

namespace tarnwell::http {

namespace {
constexpr std::string_view SERVER_NAME = "TarnWell/" TARNWELL_VERSION;

// Headers every response ends with. No Access-Control-Allow-Origin: every page
// is served from the same origin as its API.
constexpr std::string_view COMMON_HEADERS =
    "Access-Control-Allow-Methods: GET, POST, OPTIONS, HEAD\r\n"
    "Access-Control-Allow-Headers: *\r\n";
// What every answer but send_cacheable's says about caching.
constexpr std::string_view NO_STORE = "Cache-Control: no-store, no-cache, must-revalidate\r\n";

// The current time in `format`, as UTC or as local time.
std::string format_now(const char* format, bool utc) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (utc)
    gmtime_r(&now, &tm);
  else
    localtime_r(&now, &tm);
  // The longer format, the HTTP date, takes 29 characters and fits with its terminator.
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

std::string http_date() { return format_now("%a, %d %b %Y %H:%M:%S GMT", true); }
std::string local_clock() { return format_now("%H:%M:%S", false); }

// A reason phrase or header value must stay on its line.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}
}  // namespace

FileServerHandler::FileServerHandler(const core::ConfigStore& config, Transport& transport, Peer peer)
    : config_(config), transport_(transport), reader_(transport), peer_(std::move(peer)) {}

void FileServerHandler::handle(const RequestRouter& router) {
  HeadResult result = read_request_head(reader_);
  if (result.kind == HeadResult::Kind::closed) return;
  head_ = std::move(result.head);
  if (result.kind == HeadResult::Kind::error) {
    // Keeps the request line out of the log after a 414.
    if (result.error.status == 414) head_.request_line.clear();
    // With no method, send_error writes the body, and that write sends the head too, as the return
    // below skips the flush at the end.
    head_.method.clear();
    send_error(result.error.status, result.error.message);
    return;
  }
  parsed_path_ = parsed_path(head_.target);

  content_length_ = head_.content_length;
  body_remaining_ = content_length_;
  try {
    router.route(*this);
  } catch (...) {
    // What was answered before the failure still goes out.
    try {
      // A std::exception from this flush is dropped, so that the route's own exception is the one
      // rethrown.
      flush_head();
    } catch (const std::exception&) {
    }
    throw;
  }
  flush_head();
}

// ---- body ---------------------------------------------------------------

std::size_t FileServerHandler::read_body_some(char* data, std::size_t size) {
  if (body_remaining_ == 0) return 0;
  flush_head();
  if (!continue_sent_ && !head_sent_) {
    // A client that asked to hear first (curl does so for large bodies) is
    // told to go on once the body is wanted; an answer sent without reading
    // the body spares it the upload.
    continue_sent_ = true;
    if (head_.version == "HTTP/1.1" && core::iequals(core::trim(head_.headers.get("Expect")), "100-continue"))
      transport_.write_all("HTTP/1.1 100 Continue\r\n\r\n");
  }
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, body_remaining_));
  std::size_t n = reader_.read_block(data, want);
  body_remaining_ -= n;
  return n;
}

std::string FileServerHandler::read_body(std::size_t limit) {
  // Checked before any read, so an oversized body is refused without a 100 Continue; a length
  // equal to the limit passes.
  if (content_length_ > limit)
    throw BodyRefused(413, "Request body too large (max " + std::to_string(limit) + " bytes)");
  // The text grows with the bytes received, never ahead of them.
  std::string body;
  char block[16384];
  while (body_remaining_ > 0) {
    std::size_t n = read_body_some(block, sizeof block);
    // The loop condition rules out a finished body, so zero means the input ran out.
    if (n == 0) throw BadBody("Request body ended early");
    body.append(block, n);
  }
  return body;
}

std::string FileServerHandler::read_json_text(std::size_t limit) {
  std::string body = read_body(limit);
  if (!core::json_depth_within(body, MAX_JSON_DEPTH)) throw BodyRefused(400, std::string(INVALID_JSON_BODY));
  return body;
}

nlohmann::json FileServerHandler::read_json_body(std::size_t limit) {
  std::string body = read_json_text(limit);
  // A blank body counts as {}; other text that is not JSON makes parse throw.
  if (core::trim(body).empty()) return nlohmann::json::object();
  return nlohmann::json::parse(body);
}

// ---- who is asking -----------------------------------------------------

bool FileServerHandler::is_behind_proxy() const {
  for (auto name : PROXY_HEADERS)
    if (head_.headers.has_nonempty(name)) return true;
  return false;
}

std::string FileServerHandler::get_client_ip() const {
  auto forwarded = head_.headers.find("X-Forwarded-For");
  if (forwarded && !forwarded->empty()) {
    // Believed only from a proxy on this machine or one named in the configuration.
    bool trusted = is_loopback_peer(peer_.ip) || config_.trusted_proxies()->contains(peer_.ip);
    if (trusted) {
      // The leftmost entry counts: "a, b" gives a. Without a comma, find returns npos and substr
      // keeps the whole value.
      std::string_view first = forwarded->substr(0, forwarded->find(','));
      return std::string(core::trim(first));
    }
  }
  return peer_.ip;
}

std::string FileServerHandler::get_effective_client_ip() const {
  // Even with a proxy header, get_client_ip falls back to the peer address when it does not
  // believe the peer.
  return is_behind_proxy() ? get_client_ip() : peer_.ip;
}

bool FileServerHandler::is_direct_local() const {
  if (is_behind_proxy()) return false;
  if (!foreign_host_) {
    // Only a loopback peer has its Host checked; another peer without proxy headers passes, and
    // is_local_admin then decides by the configured addresses. The result is kept for later calls.
    foreign_host_ = is_loopback_peer(peer_.ip) && !host_names_this_machine(head_.headers.get("Host"));
  }
  return !*foreign_host_;
}

bool FileServerHandler::is_local_admin(std::string_view client_ip) const {
  return is_direct_local() && config_.admin_ips()->contains(std::string(client_ip));
}

// ---- answers -----------------------------------------------------------

void FileServerHandler::log_message(std::string_view text, int status) const {
  // A 200 returns here and a 404 prints; 0 prints too, which send_error uses for its own line.
  if (status >= 1 && status <= 399) return;
  core::print_line("[" + local_clock() + "] " + peer_.ip + " - " + core::escape_control(text));
}

void FileServerHandler::log_request(int status) const {
  log_message("\"" + head_.request_line + "\" " + std::to_string(status) + " -", status);
}

void FileServerHandler::send_head(int status, std::string_view reason, const HeaderList& headers) {
  write_head(status, reason, headers, NO_STORE);
}

void FileServerHandler::send_cacheable(std::string_view content_type, std::string_view body, int max_age_seconds) {
  // The empty last argument leaves NO_STORE out, which would contradict the max-age given here.
  write_head(200, reason_phrase(200),
             {{"Content-type", std::string(content_type)},
              {"Content-Length", std::to_string(body.size())},
              {"Cache-Control", "public, max-age=" + std::to_string(max_age_seconds)}},
             {});
  write_body(body);
}

void FileServerHandler::write_head(int status, std::string_view reason, const HeaderList& headers,
                                   std::string_view caching) {
  log_request(status);
  std::string head = "HTTP/1.0 " + std::to_string(status) + " " + one_line(reason) + "\r\n";
  head += "Server: ";
  head += SERVER_NAME;
  head += "\r\nDate: " + http_date() + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + one_line(value) + "\r\n";
  head += COMMON_HEADERS;
  head += caching;
  head += "\r\n";
  head_sent_ = true;
  unsent_head_ = std::move(head);
}

void FileServerHandler::flush_head() {
  if (unsent_head_.empty()) return;
  std::string head = std::move(unsent_head_);
  // A moved-from string has no promised content, hence the clear; done before the write, it also
  // keeps a later flush from repeating a failed one.
  unsent_head_.clear();
  transport_.write_all(head);
}

// A head and a body that fit one write go out as one.
void FileServerHandler::write_body(std::string_view data) {
  // A body of 65536 bytes is still joined; a longer one goes separately, which spares copying it.
  constexpr std::size_t JOIN_UP_TO = 64 * 1024;
  if (!unsent_head_.empty() && data.size() <= JOIN_UP_TO) {
    std::string both = std::move(unsent_head_);
    unsent_head_.clear();
    both.append(data);
    transport_.write_all(both);
    return;
  }
  flush_head();
  transport_.write_all(data);
}

void FileServerHandler::send_json(int status, const nlohmann::ordered_json& body) {
  // Non-ASCII characters are escaped, and invalid UTF-8 is replaced instead of making dump throw.
  // No Content-Length is sent, so the close marks the end of the body.
  std::string text = body.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  send_head(status, reason_phrase(status), {{"Content-type", "application/json"}});
  write_body(text);
}

void FileServerHandler::send_html(std::string_view page, int status) {
  send_head(status, reason_phrase(status), {{"Content-type", "text/html; charset=utf-8"}});
  write_body(page);
}

void FileServerHandler::send_error(int status, std::string_view message) {
  // Status 0 prints this line whatever the error's status; send_head then logs the request line
  // under the real one.
  log_message("code " + std::to_string(status) + ", message " + std::string(message), 0);
  std::string body =
      core::render(core::asset("http/error_page.html"),
                   {core::text("code", std::to_string(status)), core::text("message", std::string(message)),
                    core::text("explanation", std::string(status_explanation(status)))});
  send_head(status, message,
            {{"Connection", "close"},
             {"Content-Type", "text/html;charset=utf-8"},
             {"Content-Length", std::to_string(body.size())}});
  // A HEAD answer keeps the Content-Length of the body it omits, and its head waits for the flush
  // in handle.
  if (head_.method != "HEAD") write_body(body);
}

}  // namespace tarnwell::http

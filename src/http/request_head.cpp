#include "http/request_head.h"

#include <array>
#include <charconv>

#include "core/text.h"

namespace tarnwell::http {

// The view points into fields_, so a later add or append_to_last may leave it dangling.
std::optional<std::string_view> Headers::find(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (core::iequals(k, name)) return std::string_view(v);
  return std::nullopt;
}

bool Headers::has_nonempty(std::string_view name) const {
  auto v = find(name);
  // Only the first field of that name counts: an empty one followed by a filled one gives false.
  return v && !v->empty();
}

void Headers::append_to_last(std::string_view more) {
  // A blank continuation line adds nothing, not even the joining space.
  if (fields_.empty() || more.empty()) return;
  auto& value = fields_.back().second;
  if (!value.empty()) value.push_back(' ');
  value.append(more);
}

namespace {
std::string_view strip_line_end(std::string_view line) {
  // The order matters: "\r\n" loses both characters only when the "\n" goes first.
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Python-style repr of a short text for error messages: 'GET'.
std::string quoted(std::string_view text) { return "'" + core::escape_control(text) + "'"; }

bool is_token_char(unsigned char c) {
  // Rules out control characters, the space, DEL and every byte beyond ASCII.
  if (c <= 32 || c >= 127) return false;
  constexpr std::string_view SEPARATORS = "()<>@,;:\\\"/[]?={}";
  return SEPARATORS.find(static_cast<char>(c)) == std::string_view::npos;
}


// "HTTP/1.1" -> true with major/minor; anything else -> false.
bool parse_version(std::string_view v, int& major, int& minor) {
  if (!v.starts_with("HTTP/")) return false;
  v.remove_prefix(5);
  auto dot = v.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= v.size()) return false;
  auto number = [](std::string_view digits, int& out) {
    // Three digits at most keep the sum far inside an int, so "HTTP/1.0001" is refused instead of
    // computed.
    if (digits.empty() || digits.size() > 3) return false;
    out = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return true;
  };
  return number(v.substr(0, dot), major) && number(v.substr(dot + 1), minor);
}

// The body's length from every Content-Length field (each may list the same
// value more than once): nullopt when one is not a number or two differ.
// `seen` tells whether there was any.
std::optional<std::uint64_t> declared_length(const Headers& headers, bool& seen, bool& conflicting) {
  std::optional<std::uint64_t> length;
  seen = conflicting = false;
  // Walks all fields because find would stop at the first and miss a second Content-Length that
  // differs.
  for (const auto& [name, value] : headers.fields()) {
    if (!core::iequals(name, "Content-Length")) continue;
    seen = true;
    std::string_view rest = value;
    // The body runs at least once, so an empty value reaches the item check and is refused. "5, 5"
    // yields 5, while "5, 6" sets conflicting.
    do {
      auto comma = rest.find(',');
      std::string_view item = core::trim(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
      // from_chars takes no sign for an unsigned number, stops early at "12x" and reports an error
      // on overflow; each of these ends up here as not a number.
      if (item.empty() || ec != std::errc() || end != item.data() + item.size()) return std::nullopt;
      if (length && *length != n) {
        conflicting = true;
        return std::nullopt;
      }
      length = n;
    } while (!rest.empty());
  }
  return length;
}
}  // namespace

HeadResult read_request_head(ByteReader& reader) {
  HeadResult result{HeadResult::Kind::ok, {}, {0, {}}};
  RequestHead& head = result.head;
  // A refused head keeps the request line read so far, for the access log.
  auto failure = [&result](int status, std::string message) {
    result.kind = HeadResult::Kind::error;
    result.error = {status, std::move(message)};
    return std::move(result);
  };

  // Asking for one byte over the limit lets an overlong line be told from one that just fits,
  // without reading the rest of it.
  std::string raw = reader.read_line(MAX_LINE + 1);
  if (raw.size() > MAX_LINE) return failure(414, "Request-URI Too Long");
  if (raw.empty()) return {HeadResult::Kind::closed, {}, {0, {}}};

  std::string_view line = strip_line_end(raw);
  head.request_line = std::string(line);

  std::array<std::string_view, 3> words;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < line.size();) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size()) break;
    std::size_t end = pos;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    // Tested before the store below, so a fourth word cannot be written past the array: "GET /a b
    // HTTP/1.1" is refused here.
    if (count == 3) return failure(400, "Bad request syntax (" + quoted(line) + ")");
    words[count++] = line.substr(pos, end - pos);
    pos = end;
  }
  if (count != 3) return failure(400, "Bad request syntax (" + quoted(line) + ")");
  int major = 0, minor = 0;
  if (!parse_version(words[2], major, minor)) return failure(400, "Bad request version (" + quoted(words[2]) + ")");
  // parse_version has already required the "HTTP/" prefix, so cutting five characters is in range.
  // "HTTP/2.0" is well formed and gets 505, "HTTP/x" got 400 above.
  if (major >= 2) return failure(505, "Invalid HTTP version (" + std::string(words[2].substr(5)) + ")");
  // Only the characters are checked here; a well-formed but unsupported method such as PUT is
  // refused after the headers are read.
  for (unsigned char c : words[0])
    if (!is_token_char(c)) return failure(400, "Bad request syntax (" + quoted(line) + ")");
  head.method = std::string(words[0]);
  head.target = std::string(words[1]);
  head.version = std::string(words[2]);

  // Every header line counts toward the limit, continuations included, so
  // folded lines cannot grow the head without bound.
  for (std::size_t lines = 0;;) {
    std::string header = reader.read_line(MAX_LINE + 1);
    if (header.size() > MAX_LINE) return failure(431, "Line too long");
    std::string_view text = strip_line_end(header);
    if (text.empty()) break;  // end of the head (or of the stream)
    if (++lines > MAX_HEADERS) return failure(431, "Too many headers");
    if (text.front() == ' ' || text.front() == '\t') {
      // append_to_last would silently drop a continuation that has no header before it, so it is
      // refused first.
      if (head.headers.fields().empty()) return failure(400, "Bad header line");
      head.headers.append_to_last(core::trim(text));
      continue;
    }
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return failure(400, "Bad header line");
    std::string_view name = text.substr(0, colon);
    // A space is no token character, so "Host : x" is refused and not stored under a name with a
    // trailing blank.
    for (unsigned char c : name)
      if (!is_token_char(c)) return failure(400, "Bad header line");
    head.headers.add(std::string(name), std::string(core::trim(text.substr(colon + 1))));
  }

  if (head.method != "GET" && head.method != "POST" && head.method != "HEAD" && head.method != "OPTIONS")
    return failure(501, "Unsupported method (" + quoted(head.method) + ")");
  // A body in another framing would be read as something the client did not send.
  if (head.headers.find("Transfer-Encoding")) return failure(501, "Transfer-Encoding not supported");
  bool has_length = false, conflicting = false;
  auto length = declared_length(head.headers, has_length, conflicting);
  // An empty length means either no field or a bad one; has_length tells them apart, and only the
  // bad one is an error.
  if (has_length && !length)
    return failure(400, conflicting ? "Conflicting Content-Length headers" : "Bad Content-Length");
  head.content_length = length.value_or(0);
  return result;
}

}  // namespace tarnwell::http

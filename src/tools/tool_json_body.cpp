/*
 * Decodes a JSON body block by block with a small state machine and builds a shorter text, the
 * skeleton, which the JSON library then parses. Bytes outside strings are copied as they are; a
 * string that reaches SPOOL_THRESHOLD goes to a workspace file and leaves a marker in the
 * skeleton. JsonBody::spooled() later turns a marker back into its file. The state lives on
 * between feed() calls, so a block may end anywhere, even inside an escape, and finish() must
 * follow the last one.
 */
#include "tools/tool_json_body.h"

#include <cstdio>
#include <memory>

#include "core/random_id.h"
#include "http/file_server_handler.h"
#include "tools/tool_reply.h"
#include "tools/tool_workspace.h"

namespace tarnwell::tools {

namespace {
constexpr std::size_t BODY_BLOCK = 262144;

// Appends one code point as one to four bytes, six bits in each byte after the first: U+20AC
// becomes E2 82 AC.
void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}
}  // namespace

// Copies the body into a skeleton text, decoding every string; a string that
// grows past the threshold moves to a file and its place in the skeleton
// takes a marker.
class JsonSpooler {
 public:
  JsonSpooler(JsonBody& body, ToolWorkspace& workspace, int syntax_status)
      : body_(body), workspace_(workspace), syntax_status_(syntax_status) {
    // Set before the first byte is read, since end_string() builds the markers from it.
    body_.marker_prefix_ = std::string("\x01spooled:") + core::random_hex(16) + ":";
  }
  ~JsonSpooler() { close_file(); }

  void feed(std::string_view data) {
    std::size_t i = 0;
    while (i < data.size()) {
      // While a high surrogate waits for its partner, bytes take the slow path, so that step() can
      // settle it before more text is added.
      if (state_ == State::string && !high_surrogate_) {
        // A run of plain characters goes in at once.
        std::size_t j = i;
        while (j < data.size()) {
          unsigned char c = static_cast<unsigned char>(data[j]);
          if (c == '"' || c == '\\' || c < 0x20) break;
          ++j;
        }
        if (j > i) {
          text_.append(data.substr(i, j - i));
          spill_if_needed();
          i = j;
          continue;
        }
      }
      step(static_cast<unsigned char>(data[i++]));
    }
    // Checked once per block, so the skeleton can pass the limit by what one block adds before it
    // is refused.
    if (skeleton_.size() > MAX_JSON_SKELETON) throw ToolError(413, "Request body too large");
  }

  void finish() {
    // The escape states count as inside a string too.
    if (state_ != State::outside) fail("unexpected end of input inside a string");
    close_file();
    // The library would reject a blank text, so it is turned into {} here.
    if (skeleton_.find_first_not_of(" \t\r\n") == std::string::npos) {
      body_.value = nlohmann::json::object();
      return;
    }
    try {
      // Errors outside strings, such as a missing comma, are found only here: step() copies those
      // bytes unchecked.
      body_.value = nlohmann::json::parse(skeleton_);
    } catch (const nlohmann::json::exception& e) {
      throw ToolError(syntax_status_, e.what());
    }
  }

 private:
  enum class State { outside, string, escape, unicode };

  [[noreturn]] void fail(const std::string& what) {
    // Has the form of the library's own parse errors, which finish() passes on with the same
    // status.
    throw ToolError(syntax_status_, "[json.exception.parse_error.101] parse error: syntax error while parsing value - " + what);
  }

  void step(unsigned char c) {
    switch (state_) {
      case State::outside:
        if (c == '"') {
          state_ = State::string;
          text_.clear();
          high_surrogate_ = 0;
          return;
        }
        // The parser builds a value for every bracket it enters: a long run
        // of them is refused before it sees one.
        if (c == '[' || c == '{') {
          if (++depth_ > http::MAX_JSON_DEPTH) throw ToolError(400, std::string(http::INVALID_JSON_BODY));
        } else if ((c == ']' || c == '}') && depth_ > 0) {
          // An unmatched closing bracket leaves the count at 0 instead of wrapping it; the parser
          // rejects the bracket later.
          --depth_;
        }
        skeleton_ += static_cast<char>(c);
        return;
      case State::string:
        if (c == '"') return end_string();
        if (c == '\\') {
          state_ = State::escape;
          return;
        }
        if (c < 0x20) fail("control character in a string");
        flush_surrogate();
        text_ += static_cast<char>(c);
        spill_if_needed();
        return;
      case State::escape: {
        state_ = State::string;
        char decoded = 0;
        switch (c) {
          case '"': decoded = '"'; break;
          case '\\': decoded = '\\'; break;
          case '/': decoded = '/'; break;
          case 'b': decoded = '\b'; break;
          case 'f': decoded = '\f'; break;
          case 'n': decoded = '\n'; break;
          case 'r': decoded = '\r'; break;
          case 't': decoded = '\t'; break;
          case 'u':
            state_ = State::unicode;
            hex_digits_ = 0;
            code_ = 0;
            return;
          default: fail("invalid escape in a string");
        }
        flush_surrogate();
        text_ += decoded;
        spill_if_needed();
        return;
      }
      case State::unicode: {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) fail("invalid \\u escape in a string");
        code_ = code_ * 16 + static_cast<std::uint32_t>(v);
        if (++hex_digits_ < 4) return;
        state_ = State::string;
        // The first half of a pair is held back until the next character shows whether the second
        // half follows. One already waiting has no partner and becomes U+FFFD.
        if (code_ >= 0xD800 && code_ <= 0xDBFF) {
          flush_surrogate();
          high_surrogate_ = code_;
          return;
        }
        if (code_ >= 0xDC00 && code_ <= 0xDFFF) {
          if (high_surrogate_) {
            put_utf8(text_, 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (code_ - 0xDC00));
            high_surrogate_ = 0;
          } else {
            put_utf8(text_, 0xFFFD);
          }
        } else {
          flush_surrogate();
          put_utf8(text_, code_);
        }
        spill_if_needed();
        return;
      }
    }
  }

  void flush_surrogate() {
    // A high surrogate without its partner has no valid UTF-8 form, so U+FFFD takes its place.
    if (high_surrogate_) put_utf8(text_, 0xFFFD);
    high_surrogate_ = 0;
  }

  void spill_if_needed() {
    // The limit has two roles: without a file, 65536 decoded bytes cause one to be opened; after
    // that text_ is a write buffer, emptied at 262144 bytes.
    if (text_.size() < (file_ ? BODY_BLOCK : SPOOL_THRESHOLD)) return;
    if (!file_) {
      current_.file = workspace_.new_file("json_string");
      // The "x" makes the open fail if the file already exists.
      file_ = std::fopen(current_.file.c_str(), "wbx");
      if (!file_) throw ToolError(500, "Cannot store the request body");
      current_.size = 0;
    }
    write_text();
  }

  void write_text() {
    if (!text_.empty() && std::fwrite(text_.data(), 1, text_.size(), file_) != text_.size())
      throw ToolError(500, "Cannot store the request body");
    // Counts decoded bytes, so an escape such as \n adds one, not two.
    current_.size += text_.size();
    text_.clear();
  }

  void close_file() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

  void end_string() {
    flush_surrogate();
    state_ = State::outside;
    if (file_) {
      write_text();
      // Flushed before closing so that a failed write, on a full disk for example, is still
      // reported: close_file() ignores the result of fclose().
      if (std::fflush(file_) != 0) throw ToolError(500, "Cannot store the request body");
      close_file();
      // The number is the index the entry is about to get, so the marker must be built before
      // push_back().
      std::string marker = body_.marker_prefix_ + std::to_string(body_.strings_.size());
      body_.strings_.push_back(current_);
      // dump() adds the quotes and escapes the control character at the start; parsing restores
      // both.
      skeleton_ += nlohmann::json(marker).dump();
    } else {
      // The replace handler puts U+FFFD for invalid UTF-8, where the default would throw.
      skeleton_ += nlohmann::json(text_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    text_.clear();
  }

  JsonBody& body_;
  ToolWorkspace& workspace_;
  int syntax_status_;
  State state_ = State::outside;
  std::string skeleton_;
  std::string text_;
  std::uint32_t code_ = 0, high_surrogate_ = 0;
  int hex_digits_ = 0;
  std::size_t depth_ = 0;  // arrays and objects open around the current byte
  std::FILE* file_ = nullptr;
  SpooledString current_;
};

const SpooledString* JsonBody::spooled(const nlohmann::json& v) const {
  if (!v.is_string()) return nullptr;
  const auto& s = v.get_ref<const std::string&>();
  if (!s.starts_with(marker_prefix_)) return nullptr;
  std::size_t index = std::stoul(s.substr(marker_prefix_.size()));
  // The pointer leads into strings_, so the body must outlive it.
  return index < strings_.size() ? &strings_[index] : nullptr;
}

JsonBody read_tool_json_body(http::FileServerHandler& handler, ToolWorkspace& workspace, int syntax_status) {
  JsonBody body;
  // The spooler fills the body through a reference: the strings during feed(), the value in
  // finish().
  JsonSpooler spooler(body, workspace, syntax_status);
  auto block = std::make_unique<char[]>(BODY_BLOCK);
  while (handler.body_remaining() > 0) {
    std::size_t n = handler.read_body_some(block.get(), BODY_BLOCK);
    if (n == 0) throw bad_input("Request body ended early");
    spooler.feed(std::string_view(block.get(), n));
  }
  spooler.finish();
  return body;
}

JsonBody parse_tool_json(std::string_view text, ToolWorkspace& workspace, int syntax_status) {
  JsonBody body;
  JsonSpooler spooler(body, workspace, syntax_status);
  while (!text.empty()) {
    // Cut into blocks so that the skeleton limit is checked as often as for a streamed body.
    std::size_t n = std::min(text.size(), BODY_BLOCK);
    spooler.feed(text.substr(0, n));
    text.remove_prefix(n);
  }
  spooler.finish();
  return body;
}

}  // namespace tarnwell::tools

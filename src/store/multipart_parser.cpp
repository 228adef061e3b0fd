/*
 * Splits a multipart/form-data body that arrives in pieces of any size and hands its parts to a
 * sink. The caller takes the boundary from multipart_boundary, calls feed for each piece and then
 * finish, which throws if the closing boundary never came. feed collects bytes in pending_, and
 * run moves from the preamble to headers and data by turns until done. The sink gets part_begin,
 * then part_data as often as needed, then part_end. Bytes that may belong to a delimiter wait for
 * the next feed.
 */
#include "store/multipart_parser.h"
#include "core/text.h"

#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "store/file_names.h"

namespace tarnwell::store {

namespace {

constexpr std::size_t MAX_BOUNDARY = 200;
constexpr std::size_t MAX_PADDING = 1024;  // white space allowed after a boundary

// Header parameters: `type; key=value; key="quoted value"`. Keys are lower-cased;
// inside quotes a backslash escapes a following quote or backslash and is kept
// before anything else (browsers send Windows names with bare backslashes).
std::vector<std::pair<std::string, std::string>> header_params(std::string_view value,
                                                               std::string& first) {
  std::vector<std::pair<std::string, std::string>> params;
  std::size_t i = 0;
  // Reads up to the next ";" outside quotes. The first segment goes to `first` as the bare value;
  // a later one without "=" is dropped.
  auto read_segment = [&](bool is_first) {
    std::string key, val;
    bool have_eq = false, quoted = false;
    while (i < value.size() && value[i] != ';') {
      char c = value[i];
      if (!is_first && !have_eq && c == '=') {
        have_eq = true;
        ++i;
        continue;
      }
      // A quote opens a quoted value only when nothing but white space stands between it and the
      // "=".
      if (have_eq && !quoted && c == '"' && core::trim(val).empty()) {
        quoted = true;
        val.clear();
        ++i;
        while (i < value.size() && value[i] != '"') {
          if (value[i] == '\\' && i + 1 < value.size() &&
              (value[i + 1] == '"' || value[i + 1] == '\\'))
            ++i;
          val += value[i++];
        }
        if (i < value.size()) ++i;  // closing quote
        while (i < value.size() && value[i] != ';') ++i;  // nothing counts after it
        continue;
      }
      (have_eq ? val : key) += c;
      ++i;
    }
    if (i < value.size()) ++i;  // the ';'
    if (is_first) {
      first = std::string(core::trim(key));
    } else if (have_eq) {
      // White space inside quotes belongs to the value and is kept; an unquoted value is trimmed.
      params.emplace_back(core::to_lower(core::trim(key)), quoted ? val : std::string(core::trim(val)));
    }
  };
  read_segment(true);
  while (i < value.size()) read_segment(false);
  return params;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  std::string type;
  auto params = header_params(content_type, type);
  if (core::to_lower(type) != "multipart/form-data") return std::nullopt;
  for (auto& [key, value] : params) {
    // The first boundary parameter decides, and an empty or overlong one is refused without
    // looking for another.
    if (key != "boundary") continue;
    if (value.empty() || value.size() > MAX_BOUNDARY) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

MultipartParser::MultipartParser(std::string_view boundary, MultipartSink& sink)
    : delimiter_("\r\n--"), sink_(sink) {
  if (boundary.empty() || boundary.size() > MAX_BOUNDARY)
    throw MultipartError("Invalid multipart boundary");
  delimiter_ += boundary;
  // The first boundary may open the body without a line break before it.
  pending_ = "\r\n";
}

void MultipartParser::feed(std::string_view data) {
  // Anything after the closing boundary is ignored.
  if (state_ == State::done || data.empty()) return;
  // Dropping the bytes already handled keeps pending_ small. It also moves the buffer, so the
  // views given to part_data are good only during that call.
  pending_.erase(0, pos_);
  pos_ = 0;
  pending_.append(data);
  run();
}

void MultipartParser::finish() {
  if (state_ == State::done) return;
  if (state_ == State::preamble)
    throw MultipartError("Malformed multipart body: the boundary was not found");
  throw MultipartError("Malformed multipart body: the body ends before its closing boundary");
}

// What follows a delimiter found at `at`: the closing "--", white space and a
// line break before the next part, or anything else, which makes it data.
MultipartParser::Follow MultipartParser::follows(std::size_t at) const {
  std::size_t i = at + delimiter_.size();
  // Two bytes are needed to tell "--" from a line break, so a shorter rest has to wait.
  if (pending_.size() - i < 2) return Follow::more;
  if (pending_.compare(i, 2, "--") == 0) return Follow::closing;
  std::size_t padding = 0;
  while (i < pending_.size() && (pending_[i] == ' ' || pending_[i] == '\t')) {
    ++i;
    // Without this limit, endless white space after a boundary would keep the answer at `more` and
    // pending_ would grow with it.
    if (++padding > MAX_PADDING) return Follow::data;
  }
  if (pending_.size() - i < 2) return Follow::more;
  return pending_.compare(i, 2, "\r\n") == 0 ? Follow::next : Follow::data;
}

void MultipartParser::run() {
  const std::size_t dsize = delimiter_.size();
  auto find_delimiter = [&](std::size_t from) -> std::size_t {
    const char* base = pending_.data();
    // memmem takes lengths, so NUL bytes in an uploaded file do not end the search.
    void* hit = memmem(base + from, pending_.size() - from, delimiter_.data(), dsize);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base) : std::string::npos;
  };
  // Finds the next real delimiter from pos_: its offset, or npos with `safe`
  // set to how far the bytes are certainly not part of one.
  auto next_delimiter = [&](std::size_t& safe, Follow& kind) -> std::size_t {
    std::size_t from = pos_;
    for (;;) {
      auto at = find_delimiter(from);
      if (at == std::string::npos) {
        // The last dsize - 1 bytes may be the start of a delimiter cut off by the end of the
        // piece. With a delimiter of 7 bytes and 100 bytes pending, everything before offset 94
        // can go; max keeps the result from falling behind pos_.
        safe = pending_.size() >= dsize ? std::max(pos_, pending_.size() - (dsize - 1)) : pos_;
        return std::string::npos;
      }
      kind = follows(at);
      // The delimiter is complete but what follows is not, so it is held back whole and looked at
      // again after the next feed.
      if (kind == Follow::more) {
        safe = at;
        return std::string::npos;
      }
      if (kind != Follow::data) return at;
      // With the boundary "abc", a line "--abcd" lands here: it is content, and the search goes on
      // one byte further.
      from = at + 1;
    }
  };

  for (;;) {
    switch (state_) {
      case State::preamble:
      case State::data: {
        std::size_t safe = 0;
        Follow kind = Follow::data;
        auto at = next_delimiter(safe, kind);
        std::size_t end = at == std::string::npos ? safe : at;
        // Preamble bytes are skipped without reaching the sink.
        if (state_ == State::data && end > pos_)
          sink_.part_data(std::string_view(pending_.data() + pos_, end - pos_));
        // Moving pos_ before the return below keeps the next feed from handing out the same bytes
        // twice.
        pos_ = end;
        if (at == std::string::npos) return;
        if (state_ == State::data) {
          in_part_ = false;
          sink_.part_end();
        }
        if (kind == Follow::closing) {
          state_ = State::done;
          pending_.clear();
          pos_ = 0;
          return;
        }
        // follows has already seen the line break after optional white space, so this find
        // succeeds and pos_ lands on the first header byte.
        pos_ = pending_.find("\r\n", at + dsize) + 2;
        state_ = State::headers;
        break;
      }
      case State::headers: {
        std::size_t avail = pending_.size() - pos_;
        if (avail < 2) return;
        // A part without headers starts with its blank line. This must be tested first, or the
        // search below would run on into the part's data.
        if (pending_.compare(pos_, 2, "\r\n") == 0) {
          pos_ += 2;
          parse_headers({});
          state_ = State::data;
          break;
        }
        auto end = pending_.find("\r\n\r\n", pos_);
        if (end == std::string::npos) {
          // The limit also applies to a block whose end has not arrived, so unfinished headers
          // cannot fill memory.
          if (avail > MAX_HEADER_BYTES)
            throw MultipartError("Malformed multipart body: part headers are too long");
          return;
        }
        if (end - pos_ > MAX_HEADER_BYTES)
          throw MultipartError("Malformed multipart body: part headers are too long");
        std::string_view block(pending_.data() + pos_, end - pos_);
        // `block` stays valid after this step because pending_ itself is not changed before
        // parse_headers returns.
        pos_ = end + 4;
        parse_headers(block);
        state_ = State::data;
        break;
      }
      case State::done:
        return;
    }
  }
}

void MultipartParser::parse_headers(std::string_view block) {
  // Unfold continuation lines, then read "Name: value" lines.
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t start = 0;
  while (start <= block.size() && !block.empty()) {
    auto end = block.find("\r\n", start);
    std::string_view line = block.substr(start, end == std::string_view::npos ? block.npos : end - start);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (fields.empty()) throw MultipartError("Malformed multipart body: bad part header");
      // A continuation joins the previous value with one space: "form-data;" followed by an
      // indented name="f" becomes form-data; name="f". As the first line it has nothing to
      // continue and is an error.
      fields.back().second += ' ';
      fields.back().second += core::trim(line);
    } else if (!line.empty()) {
      auto colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0)
        throw MultipartError("Malformed multipart body: bad part header");
      fields.emplace_back(core::to_lower(core::trim(line.substr(0, colon))),
                          std::string(core::trim(line.substr(colon + 1))));
    }
    if (end == std::string_view::npos) break;
    start = end + 2;
  }

  PartInfo info;
  bool have_disposition = false, have_type = false;
  for (auto& [name, value] : fields) {
    // Of repeated headers the first one counts; within it, a repeated parameter overwrites the
    // earlier value.
    if (name == "content-disposition" && !have_disposition) {
      have_disposition = true;
      std::string kind;
      for (auto& [key, val] : header_params(value, kind)) {
        if (key == "name")
          info.name = val;
        else if (key == "filename")
          info.filename = val;
      }
    } else if (name == "content-type" && !have_type) {
      have_type = true;
      info.content_type = value;
    }
  }
  // Set before the call, so the flag already holds if part_begin throws; run likewise clears it
  // before part_end.
  in_part_ = true;
  sink_.part_begin(info);
}

}  // namespace tarnwell::store

#pragma once
// The end of a QPDF pipeline that only counts what flows into it, bytes and,
// when asked, the tokens of PDF syntax they hold, and gives up past a limit of
// either. The library catches some of what a pipeline throws while it
// decodes, so the refusal is kept as a flag to look at afterwards.
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <limits>
#include <stdexcept>

namespace tarnwell::tools {

class CountingPipeline : public Pipeline {
 public:
  // Tokens are counted only with a `token_limit`.
  explicit CountingPipeline(std::size_t limit, std::size_t token_limit = NO_TOKEN_COUNT)
      : Pipeline("stream measure", nullptr), limit_(limit), token_limit_(token_limit) {}

  void write(unsigned char const* data, size_t len) override {
    count_ += len;
    if (token_limit_ != NO_TOKEN_COUNT) count_tokens(data, len);
    if (count_ > limit_ || tokens_ > token_limit_) {
      over_ = true;
      throw std::length_error("the stream inflates too far");
    }
  }
  void finish() override {}

  std::size_t count() const { return count_; }
  std::size_t tokens() const { return tokens_; }
  bool over() const { return over_; }

 private:
  static constexpr std::size_t NO_TOKEN_COUNT = std::numeric_limits<std::size_t>::max();

  // Every delimiter starts a token (a name goes on after its "/"), and so does
  // a regular character after white space or a delimiter. Spaces in strings
  // count as if they parted tokens: the count errs high.
  void count_tokens(unsigned char const* data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
      const unsigned char c = data[i];
      switch (c) {
        case 0: case '\t': case '\n': case '\f': case '\r': case ' ':
          in_word_ = false;
          break;
        case '[': case ']': case '<': case '>': case '(': case ')': case '{': case '}': case '%':
          ++tokens_;
          in_word_ = false;
          break;
        case '/':
          ++tokens_;
          in_word_ = true;
          break;
        default:
          if (!in_word_) ++tokens_;
          in_word_ = true;
      }
    }
  }

  std::size_t limit_;
  std::size_t token_limit_;
  std::size_t count_ = 0;
  std::size_t tokens_ = 0;
  bool in_word_ = false;
  bool over_ = false;
};

// Decodes `stream` into `counter` at the level the library reads object and
// cross-reference streams at. A failure to decode is the library's to report
// when it reads the stream itself; whether the counter gave up is its flag.
inline void pipe_counted(QPDFObjectHandle stream, CountingPipeline& counter) {
  try {
    stream.pipeStreamData(&counter, 0, qpdf_dl_specialized, true, false);
  } catch (const std::exception&) {
  }
}

}  // namespace tarnwell::tools

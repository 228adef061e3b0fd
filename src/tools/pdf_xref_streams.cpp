#include "tools/pdf_xref_streams.h"

#include <qpdf/FileInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/counting_pipeline.h"
#include "tools/tool_reply.h"

namespace tarnwell::tools {

namespace {

// The library looks for the header in the first 1024 bytes and counts every
// offset from it; "startxref" is looked for near the end.
constexpr std::size_t HEADER_WINDOW = 1024;
constexpr std::size_t TAIL_WINDOW = 4096;
// Sections followed at most; a chain longer than this is no real file.
constexpr std::size_t MAX_SECTIONS = 4096;

class XrefWalk {
 public:
  XrefWalk(const std::filesystem::path& file, ObjectStreamLimits limits)
      : input_(std::make_shared<FileInputSource>(file.c_str())), limits_(limits) {
    scratch_.setSuppressWarnings(true);
    scratch_.emptyPDF();
  }

  void run() {
    input_->seek(0, SEEK_END);
    const qpdf_offset_t size = input_->tell();
    const std::string head = read_at(0, HEADER_WINDOW);
    const auto header = head.find("%PDF-");
    base_ = header == std::string::npos ? 0 : static_cast<qpdf_offset_t>(header);
    const qpdf_offset_t tail_at = std::max<qpdf_offset_t>(0, size - static_cast<qpdf_offset_t>(TAIL_WINDOW));
    const std::string tail = read_at(tail_at, TAIL_WINDOW);
    const auto mark = tail.rfind("startxref");
    if (mark == std::string::npos) return;
    input_->seek(tail_at + static_cast<qpdf_offset_t>(mark) + 9, SEEK_SET);
    auto first = tokenizer_.readToken(input_, "startxref");
    if (first.getType() != QPDFTokenizer::tt_integer) return;

    std::vector<long long> pending{std::stoll(first.getValue())};
    std::set<long long> seen;
    while (!pending.empty() && seen.size() < MAX_SECTIONS) {
      long long at = pending.back();
      pending.pop_back();
      if (at < 0 || !seen.insert(at).second) continue;
      try {
        section(at, pending);
      } catch (const ToolError&) {
        throw;
      } catch (const std::exception&) {
        // A section that does not read is the library's to report or repair.
      }
    }
  }

 private:
  std::string read_at(qpdf_offset_t at, std::size_t length) {
    std::string data(length, '\0');
    input_->seek(at, SEEK_SET);
    data.resize(input_->read(data.data(), length));
    return data;
  }

  static void follow(QPDFObjectHandle dictionary, const char* key, std::vector<long long>& pending) {
    QPDFObjectHandle value = dictionary.getKey(key);
    if (value.isInteger()) pending.push_back(value.getIntValue());
  }

  QPDFObjectHandle parse_object(const char* what) {
    bool empty = false;
    return QPDFObjectHandle::parse(input_, what, tokenizer_, empty, nullptr, &scratch_);
  }

  void section(long long at, std::vector<long long>& pending) {
    input_->seek(base_ + at, SEEK_SET);
    auto token = tokenizer_.readToken(input_, "xref");
    if (token.isWord("xref")) {
      // A table: its trailer names the sections before it.
      do token = tokenizer_.readToken(input_, "xref table");
      while (token.getType() != QPDFTokenizer::tt_eof && !token.isWord("trailer"));
      if (!token.isWord("trailer")) return;
      QPDFObjectHandle trailer = parse_object("trailer");
      if (!trailer.isDictionary()) return;
      follow(trailer, "/Prev", pending);
      follow(trailer, "/XRefStm", pending);
      return;
    }
    if (token.getType() != QPDFTokenizer::tt_integer) return;
    if (tokenizer_.readToken(input_, "xref").getType() != QPDFTokenizer::tt_integer) return;
    if (!tokenizer_.readToken(input_, "xref").isWord("obj")) return;
    QPDFObjectHandle dictionary = parse_object("xref stream");
    if (!dictionary.isDictionary() || !dictionary.getKey("/Type").isNameAndEquals("/XRef")) return;
    if (!tokenizer_.readToken(input_, "xref stream").isWord("stream")) return;
    follow(dictionary, "/Prev", pending);
    measure(dictionary, data_after_keyword(dictionary));
  }

  // The stream's raw bytes: as long as its /Length says, or up to
  // "endstream" when the length is not written out.
  std::string data_after_keyword(QPDFObjectHandle dictionary) {
    char c = 0;
    if (input_->read(&c, 1) == 1 && c == '\r') {
      if (input_->read(&c, 1) == 1 && c != '\n') input_->unreadCh(c);
    } else if (c != '\n') {
      input_->unreadCh(c);
    }
    const qpdf_offset_t start = input_->tell();
    QPDFObjectHandle length = dictionary.getKey("/Length");
    if (length.isInteger() && length.getIntValue() >= 0) {
      return read_at(start, static_cast<std::size_t>(length.getIntValue()));
    }
    std::string data;
    const std::string end = "endstream";
    for (qpdf_offset_t at = start;;) {
      std::string block = read_at(at, 1 << 16);
      if (block.empty()) return data;
      const std::size_t from = data.size() >= end.size() ? data.size() - end.size() : 0;
      data += block;
      at += static_cast<qpdf_offset_t>(block.size());
      auto found = data.find(end, from);
      if (found != std::string::npos) return data.substr(0, found);
    }
  }

  void measure(QPDFObjectHandle dictionary, std::string data) {
    QPDFObjectHandle stream = scratch_.newStream();
    stream.replaceStreamData(data, dictionary.getKey("/Filter"), dictionary.getKey("/DecodeParms"));
    CountingPipeline counter(std::min(limits_.each, limits_.document - total_));
    pipe_counted(stream, counter);
    if (counter.over()) throw ToolError(PDF_PROCESS_REFUSED_STATUS, PDF_NEEDS_TOO_MUCH_MEMORY_TO_PROCESS);
    total_ += counter.count();
  }

  std::shared_ptr<InputSource> input_;
  ObjectStreamLimits limits_;
  QPDF scratch_;
  QPDFTokenizer tokenizer_;
  qpdf_offset_t base_ = 0;
  std::size_t total_ = 0;
};

}  // namespace

void refuse_inflating_xref_streams(const std::filesystem::path& file, ObjectStreamLimits limits) {
  XrefWalk(file, limits).run();
}

}  // namespace tarnwell::tools

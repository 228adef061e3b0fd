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
// Object numbers and counts beyond this are no real file's; they end the
// look-up rather than overflow its arithmetic.
constexpr long long MAX_OBJECT_NUMBER = 1LL << 40;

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
    entry_limit_ = std::max<std::size_t>(limits_.entries, static_cast<std::size_t>(size) / 4);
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
      if (at < 0 || at >= size || !seen.insert(at).second) continue;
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
      const qpdf_offset_t entries = input_->tell();
      do token = tokenizer_.readToken(input_, "xref table");
      while (token.getType() != QPDFTokenizer::tt_eof && !token.isWord("trailer"));
      if (!token.isWord("trailer")) return;
      QPDFObjectHandle trailer = parse_object("trailer");
      if (!trailer.isDictionary()) return;
      note_trailer(trailer);
      follow(trailer, "/Prev", pending);
      follow(trailer, "/XRefStm", pending);
      if (encrypt_object_ && !encrypt_placed_) {
        input_->seek(entries, SEEK_SET);
        table_places_encrypt();
      }
      return;
    }
    if (token.getType() != QPDFTokenizer::tt_integer) return;
    if (tokenizer_.readToken(input_, "xref").getType() != QPDFTokenizer::tt_integer) return;
    if (!tokenizer_.readToken(input_, "xref").isWord("obj")) return;
    QPDFObjectHandle dictionary = parse_object("xref stream");
    if (!dictionary.isDictionary() || !dictionary.getKey("/Type").isNameAndEquals("/XRef")) return;
    if (!tokenizer_.readToken(input_, "xref stream").isWord("stream")) return;
    note_trailer(dictionary);
    follow(dictionary, "/Prev", pending);
    QPDFObjectHandle stream = measure(dictionary, data_after_keyword(dictionary));
    if (encrypt_object_ && !encrypt_placed_) stream_places_encrypt(dictionary, stream);
  }

  // The library reads the encryption dictionary the first trailer names while
  // it opens the file. One kept in an object stream (which PDF files may not
  // do) would have that stream decoded whole before it could be measured.
  void note_trailer(QPDFObjectHandle trailer) {
    if (!first_trailer_) return;
    first_trailer_ = false;
    QPDFObjectHandle encrypt = trailer.getKey("/Encrypt");
    if (encrypt.isIndirect()) encrypt_object_ = encrypt.getObjectID();
  }

  // Whether this table's subsections give the encryption dictionary a place
  // in the file ("n"); a free entry leaves it to the sections before.
  void table_places_encrypt() {
    const long long wanted = encrypt_object_;
    for (;;) {
      auto start = tokenizer_.readToken(input_, "xref table");
      if (start.getType() != QPDFTokenizer::tt_integer) return;
      auto count = tokenizer_.readToken(input_, "xref table");
      if (count.getType() != QPDFTokenizer::tt_integer) return;
      const long long first = std::stoll(start.getValue()), n = std::stoll(count.getValue());
      if (first < 0 || n < 0 || first > MAX_OBJECT_NUMBER || n > MAX_OBJECT_NUMBER) return;
      for (long long i = 0; i < n; ++i) {
        tokenizer_.readToken(input_, "xref table");
        tokenizer_.readToken(input_, "xref table");
        auto kind = tokenizer_.readToken(input_, "xref table");
        if (kind.getType() == QPDFTokenizer::tt_eof) return;
        if (first + i == wanted && kind.isWord("n")) {
          encrypt_placed_ = true;
          return;
        }
      }
    }
  }

  // The entry of the encryption dictionary in this stream: in the file, or in
  // an object stream, which is refused.
  // The three field widths of the entries (/W), each at most 8 bytes.
  static bool widths_of(QPDFObjectHandle dictionary, long long (&widths)[3]) {
    QPDFObjectHandle w = dictionary.getKey("/W");
    if (!w.isArray() || w.getArrayNItems() != 3) return false;
    for (int i = 0; i < 3; ++i) {
      QPDFObjectHandle item = w.getArrayItem(i);
      if (!item.isInteger() || item.getIntValue() < 0 || item.getIntValue() > 8) return false;
      widths[i] = item.getIntValue();
    }
    return true;
  }

  // The bytes of one entry, or 0 when the widths are no valid ones.
  static long long entry_size_of(QPDFObjectHandle dictionary) {
    long long widths[3];
    return widths_of(dictionary, widths) ? widths[0] + widths[1] + widths[2] : 0;
  }

  void stream_places_encrypt(QPDFObjectHandle dictionary, QPDFObjectHandle stream) {
    long long widths[3];
    if (!widths_of(dictionary, widths)) return;
    const long long entry_size = widths[0] + widths[1] + widths[2];
    if (entry_size == 0) return;
    std::vector<long long> index;
    QPDFObjectHandle ranges = dictionary.getKey("/Index");
    if (ranges.isArray()) {
      for (int i = 0; i < ranges.getArrayNItems(); ++i)
        if (ranges.getArrayItem(i).isInteger()) index.push_back(ranges.getArrayItem(i).getIntValue());
    } else {
      QPDFObjectHandle size = dictionary.getKey("/Size");
      if (!size.isInteger()) return;
      index = {0, size.getIntValue()};
    }
    long long before = 0;
    for (std::size_t i = 0; i + 1 < index.size(); i += 2) {
      const long long first = index[i], count = index[i + 1];
      if (first < 0 || count < 0 || first > MAX_OBJECT_NUMBER || count > MAX_OBJECT_NUMBER) return;
      if (encrypt_object_ >= first && encrypt_object_ < first + count) {
        auto data = stream.getStreamData(qpdf_dl_specialized);
        const auto at = static_cast<std::size_t>((before + encrypt_object_ - first) * entry_size);
        if (at + static_cast<std::size_t>(entry_size) > data->getSize()) return;
        const unsigned char* entry = data->getBuffer() + at;
        int type = 1;
        if (widths[0] > 0) {
          type = 0;
          for (long long b = 0; b < widths[0]; ++b) type = (type << 8) | entry[b];
        }
        if (type == 2) throw ToolError(PDF_PROCESS_REFUSED_STATUS, PDF_NEEDS_TOO_MUCH_MEMORY_TO_PROCESS);
        if (type == 1) encrypt_placed_ = true;
        return;
      }
      before += count;
      if (before > MAX_OBJECT_NUMBER) return;
    }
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

  QPDFObjectHandle measure(QPDFObjectHandle dictionary, std::string data) {
    QPDFObjectHandle stream = scratch_.newStream();
    stream.replaceStreamData(data, dictionary.getKey("/Filter"), dictionary.getKey("/DecodeParms"));
    CountingPipeline counter(std::min(limits_.each, limits_.document - total_));
    pipe_counted(stream, counter);
    if (counter.over()) throw ToolError(PDF_PROCESS_REFUSED_STATUS, PDF_NEEDS_TOO_MUCH_MEMORY_TO_PROCESS);
    total_ += counter.count();
    // The entries the library makes of it.
    const long long entry_size = entry_size_of(dictionary);
    if (entry_size > 0) {
      entries_ += counter.count() / static_cast<std::size_t>(entry_size);
      if (entries_ > entry_limit_) throw ToolError(PDF_PROCESS_REFUSED_STATUS, PDF_NEEDS_TOO_MUCH_MEMORY_TO_PROCESS);
    }
    return stream;
  }

  std::shared_ptr<InputSource> input_;
  ObjectStreamLimits limits_;
  QPDF scratch_;
  QPDFTokenizer tokenizer_;
  qpdf_offset_t base_ = 0;
  std::size_t total_ = 0;
  std::size_t entry_limit_ = 0;
  std::size_t entries_ = 0;
  bool first_trailer_ = true;
  int encrypt_object_ = 0;  // 0: no reference to follow
  bool encrypt_placed_ = false;
};

}  // namespace

void refuse_inflating_xref_streams(const std::filesystem::path& file, ObjectStreamLimits limits) {
  try {
    XrefWalk(file, limits).run();
  } catch (const ToolError&) {
    throw;
  } catch (const std::exception&) {
    // A file without a readable last section is the library's to repair.
  }
}

}  // namespace tarnwell::tools

#include "tools/pdf_object_streams.h"

#include <qpdf/FileInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "tools/counting_pipeline.h"
#include "tools/tool_reply.h"

namespace tarnwell::tools {

namespace {

[[noreturn]] void refuse() { throw ToolError(PDF_PROCESS_REFUSED_STATUS, PDF_NEEDS_TOO_MUCH_MEMORY_TO_PROCESS); }

// The object streams of one document, each measured once. Reading an object
// stream's dictionary reads its /Length, and a length kept in another object
// stream (which PDF files may not do) has that one decoded whole: it is
// measured first. Lengths that lead round in a circle are refused.
class ObjectStreamMeasure {
 public:
  ObjectStreamMeasure(QPDF& document, const std::filesystem::path& file, ObjectStreamLimits limits)
      : document_(document), table_(document.getXRefTable()), limits_(limits), token_limit_(limits.tokens) {
    scratch_.setSuppressWarnings(true);
    scratch_.emptyPDF();
    try {
      input_ = std::make_shared<FileInputSource>(file.c_str());
      std::string head(1024, '\0');
      head.resize(input_->read(head.data(), head.size()));
      const auto header = head.find("%PDF-");
      base_ = header == std::string::npos ? 0 : static_cast<qpdf_offset_t>(header);
      std::error_code error;
      const auto size = std::filesystem::file_size(file, error);
      if (!error) token_limit_ = std::max<std::size_t>(token_limit_, 2 * static_cast<std::size_t>(size));
    } catch (const std::exception&) {
      input_.reset();
    }
  }

  std::size_t tokens() const { return tokens_; }

  void run() {
    count_file_objects();
    std::set<int> streams;
    for (const auto& [id, entry] : table_)
      if (entry.getType() == 2) streams.insert(entry.getObjStreamNumber());
    for (int number : streams) measure(number);
  }

 private:
  // The tokens of every object the file holds itself, read as the library
  // reads them, from the object's offset to its "endobj" or to the data of
  // its stream, outside every array and dictionary (the library reads on past
  // a misplaced keyword or a bad token inside one). Objects that overlap are
  // counted each time, as the library parses each. Stops as soon as the
  // document has too many.
  void count_file_objects() {
    if (!input_) return;
    for (const auto& [id, entry] : table_) {
      if (entry.getType() != 1) continue;
      try {
        input_->seek(base_ + entry.getOffset(), SEEK_SET);
        QPDFTokenizer tokenizer;
        for (long depth = 0;;) {
          const QPDFTokenizer::Token token = tokenizer.readToken(input_, "object", true);
          const auto type = token.getType();
          if (type == QPDFTokenizer::tt_eof) break;
          if (type == QPDFTokenizer::tt_array_open || type == QPDFTokenizer::tt_dict_open) ++depth;
          if ((type == QPDFTokenizer::tt_array_close || type == QPDFTokenizer::tt_dict_close) && depth > 0) --depth;
          if (depth == 0 && type == QPDFTokenizer::tt_word &&
              (token.getValue() == "endobj" || token.getValue() == "stream"))
            break;
          if (++tokens_ > limits_.document_tokens) refuse();
        }
      } catch (const ToolError&) {
        throw;
      } catch (const std::exception&) {
        // An object that cannot be read is the library's to report.
      }
    }
  }

  // The type-1 entry of an object, if it has one.
  const QPDFXRefEntry* in_file(int number) const {
    auto found = table_.find(QPDFObjGen(number, 0));
    return found == table_.end() || found->second.getType() != 1 ? nullptr : &found->second;
  }

  // The object stream holding the object the stream's /Length refers to, if
  // the length is kept in one; read from the file without resolving anything.
  int length_kept_in(const QPDFXRefEntry& entry) {
    if (!input_) return 0;
    try {
      input_->seek(base_ + entry.getOffset(), SEEK_SET);
      QPDFTokenizer tokenizer;
      for (int i = 0; i < 3; ++i) tokenizer.readToken(input_, "object stream");
      bool empty = false;
      QPDFObjectHandle dictionary = QPDFObjectHandle::parse(input_, "object stream", tokenizer, empty, nullptr, &scratch_);
      if (!dictionary.isDictionary()) return 0;
      QPDFObjectHandle length = dictionary.getKey("/Length");
      if (!length.isIndirect()) return 0;
      auto found = table_.find(QPDFObjGen(length.getObjectID(), length.getGeneration()));
      if (found == table_.end() || found->second.getType() != 2) return 0;
      return found->second.getObjStreamNumber();
    } catch (const std::exception&) {
      return 0;
    }
  }

  void measure(int number) {
    // An object stream is read from the file itself; one said to lie inside
    // another object stream is no stream to the library, which never decodes it.
    const QPDFXRefEntry* entry = in_file(number);
    if (!entry || measured_.count(number)) return;
    if (!under_way_.insert(number).second) refuse();
    const int holder = length_kept_in(*entry);
    if (holder != 0 && holder != number) measure(holder);
    QPDFObjectHandle stream = document_.getObjectByID(number, 0);
    if (stream.isStream()) {
      // The file's own objects were counted first, against the same tokens.
      const std::size_t token_limit = std::min(token_limit_, limits_.document_tokens);
      CountingPipeline counter(std::min(limits_.each, limits_.document - total_),
                               tokens_ >= token_limit ? 0 : token_limit - tokens_);
      pipe_counted(stream, counter);
      if (counter.over()) refuse();
      total_ += counter.count();
      tokens_ += counter.tokens();
    }
    under_way_.erase(number);
    measured_.insert(number);
  }

  QPDF& document_;
  const std::map<QPDFObjGen, QPDFXRefEntry> table_;
  ObjectStreamLimits limits_;
  QPDF scratch_;
  std::shared_ptr<InputSource> input_;
  qpdf_offset_t base_ = 0;
  std::set<int> measured_, under_way_;
  std::size_t total_ = 0;
  std::size_t token_limit_;
  std::size_t tokens_ = 0;
};

}  // namespace

std::size_t refuse_inflating_object_streams(QPDF& document, const std::filesystem::path& file,
                                            ObjectStreamLimits limits) {
  ObjectStreamMeasure measure(document, file, limits);
  measure.run();
  return measure.tokens();
}

}  // namespace tarnwell::tools

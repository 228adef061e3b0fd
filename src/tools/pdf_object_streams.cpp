#include "tools/pdf_object_streams.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "tools/tool_reply.h"

namespace tarnwell::tools {

namespace {

// Counts what flows in and refuses more than `limit` bytes. The library
// catches what a pipeline throws, so the refusal is also kept as a flag.
class CountingPipeline : public Pipeline {
 public:
  explicit CountingPipeline(std::size_t limit) : Pipeline("object stream measure", nullptr), limit_(limit) {}

  void write(unsigned char const*, size_t len) override {
    count_ += len;
    if (count_ > limit_) {
      over_ = true;
      throw std::length_error("object stream inflates too far");
    }
  }
  void finish() override {}

  std::size_t count() const { return count_; }
  bool over() const { return over_; }

 private:
  std::size_t limit_;
  std::size_t count_ = 0;
  bool over_ = false;
};

[[noreturn]] void refuse() { throw ToolError(PDF_PROCESS_REFUSED_STATUS, PDF_NEEDS_TOO_MUCH_MEMORY_TO_PROCESS); }

}  // namespace

void refuse_inflating_object_streams(QPDF& document, ObjectStreamLimits limits) {
  const auto table = document.getXRefTable();
  std::set<int> streams;
  for (const auto& [id, entry] : table)
    if (entry.getType() == 2) streams.insert(entry.getObjStreamNumber());

  std::size_t total = 0;
  for (int number : streams) {
    // An object stream is read from the file itself; one said to lie inside
    // another object stream is no stream to the library, which never decodes it.
    auto found = table.find(QPDFObjGen(number, 0));
    if (found == table.end() || found->second.getType() != 1) continue;
    QPDFObjectHandle stream = document.getObjectByID(number, 0);
    if (!stream.isStream()) continue;
    // The level the library decodes object streams at.
    CountingPipeline counter(std::min(limits.each, limits.document - total));
    stream.pipeStreamData(&counter, 0, qpdf_dl_specialized, true, false);
    if (counter.over()) refuse();
    total += counter.count();
  }
}

}  // namespace tarnwell::tools

#include "tools/pdf_object_streams.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <algorithm>
#include <set>

#include "tools/counting_pipeline.h"
#include "tools/tool_reply.h"

namespace tarnwell::tools {

namespace {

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
    CountingPipeline counter(std::min(limits.each, limits.document - total));
    pipe_counted(stream, counter);
    if (counter.over()) refuse();
    total += counter.count();
  }
}

}  // namespace tarnwell::tools

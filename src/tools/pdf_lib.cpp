/*
 * Opens, creates and writes QPDF documents for the tools. Opening checks the cross-reference
 * streams, then the object streams, and only then touches the pages.
 */
#include "tools/pdf_lib.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/pdf_object_streams.h"
#include "tools/pdf_xref_streams.h"
#include "tools/tool_reply.h"

namespace tarnwell::tools {

std::unique_ptr<QPDF> open_pdf_document(const std::filesystem::path& file, std::string_view description,
                                        std::size_t* tokens_left) {
  // This must precede processFile, which already decodes cross-reference streams.
  refuse_inflating_xref_streams(file);
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) throw ToolError(500, std::string("Cannot open the upload: ") + std::strerror(errno));
  std::string name(description.empty() ? "document.pdf" : description);
  // The last argument makes QPDF close the file when it is done with it.
  pdf->processFile(name.c_str(), f, true);
  ObjectStreamLimits limits;
  if (tokens_left) limits.document_tokens = *tokens_left;
  const std::size_t tokens = refuse_inflating_object_streams(*pdf, file, limits);
  // A budget of 1000 leaves 700 after a document of 300 tokens; the minimum keeps the unsigned
  // value from wrapping.
  if (tokens_left) *tokens_left -= std::min(tokens, *tokens_left);
  // Walking the pages resolves objects, so it waits for the check above.
  pdf->pushInheritedAttributesToPage();
  return pdf;
}

std::unique_ptr<QPDF> new_pdf_document() {
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  pdf->emptyPDF();
  return pdf;
}

void write_pdf_document(QPDF& document, const std::filesystem::path& file) {
  QPDFWriter writer(document, file.c_str());
  writer.setDecodeLevel(qpdf_dl_none);
  writer.write();
}

}  // namespace tarnwell::tools

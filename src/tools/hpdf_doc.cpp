/*
 * Wraps one libharu document: the library's callback records a failure and check() throws it
 * later, from C++ code, so no exception has to pass through the C library's frames.
 */
#include "tools/hpdf_doc.h"

#include <cstdio>

#include "tools/tool_reply.h"

namespace tarnwell::tools {

HpdfDoc::HpdfDoc() {
  doc_ = HPDF_New(&HpdfDoc::on_error, this);
  if (!doc_) throw ToolError(500, "Cannot start the PDF drawing library");
  HPDF_SetCompressionMode(doc_, HPDF_COMP_ALL);
  check();
}

HpdfDoc::~HpdfDoc() {
  if (doc_) HPDF_Free(doc_);
}

void HpdfDoc::on_error(HPDF_STATUS error, HPDF_STATUS detail, void* self) {
  auto* doc = static_cast<HpdfDoc*>(self);
  // The first failure is kept; later ones are often its consequences.
  if (!doc->error_) {
    doc->error_ = error;
    doc->detail_ = detail;
  }
}

void HpdfDoc::check() {
  if (!error_) return;
  char text[96];
  std::snprintf(text, sizeof text, "PDF drawing error 0x%04X (detail %u)", static_cast<unsigned>(error_),
                static_cast<unsigned>(detail_));
  // Cleared on both sides, or the next check would report the same failure again.
  error_ = detail_ = 0;
  HPDF_ResetError(doc_);
  throw ToolError(500, text);
}

void HpdfDoc::save(const std::filesystem::path& file) {
  HPDF_SaveToFile(doc_, file.c_str());
  check();
}

}  // namespace tarnwell::tools

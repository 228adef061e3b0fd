#pragma once
// What the cross-reference streams of a PDF file inflate to, measured before
// the library opens it: the library decodes each one whole while it opens the
// file, before anything else can look. The sections are followed from the
// last "startxref" through /Prev and /XRefStm, as the library follows them,
// and each stream is decoded through a counter that gives up past its limit.
#include <filesystem>

#include "tools/pdf_object_streams.h"

namespace tarnwell::tools {

// Throws ToolError(PDF_PROCESS_REFUSED_STATUS, PDF_NEEDS_TOO_MUCH_MEMORY_TO_PROCESS)
// when one cross-reference stream of the file inflates past `limits.each`, or
// all of them together past `limits.document`, or list more entries than a
// quarter of the file's bytes and `limits.entries` both, and a file whose encryption
// dictionary lies in an object stream (the library would decode that stream
// whole while it opens the file). What cannot be found or read is left to the
// library.
void refuse_inflating_xref_streams(const std::filesystem::path& file, ObjectStreamLimits limits = {});

}  // namespace tarnwell::tools

#pragma once
// What the object streams of a PDF inflate to, measured before any object in
// them is read: QPDF decodes an object stream whole into memory when it reads
// an object from it, so a few KB of nested Flate layers could cost gigabytes.
// Each stream is decoded through a counter that gives up past its limit, so
// the measure itself holds only the filters' buffers.
#include <cstddef>
#include <filesystem>

class QPDF;

namespace tarnwell::tools {

inline constexpr std::size_t OBJECT_STREAM_LIMIT = std::size_t{64} << 20;
inline constexpr std::size_t DOCUMENT_OBJECT_STREAMS_LIMIT = std::size_t{256} << 20;

// The refusal of a document whose object streams inflate too far.
inline constexpr int PDF_PROCESS_REFUSED_STATUS = 422;
inline constexpr const char* PDF_NEEDS_TOO_MUCH_MEMORY_TO_PROCESS = "The PDF needs too much memory to process";

// What the library makes of the decoded text costs far more than the text:
// each token becomes an object of its own (some 500 bytes while it is parsed).
// A plain file holds at most a token in every two bytes; the object streams of
// a document may hold two for every byte of the file (the count errs high:
// "<<" is two, a reference three), or this many.
inline constexpr std::size_t OBJECT_STREAM_TOKENS = std::size_t{1} << 18;
// Tokens of one document in all, in the file's own objects and its object
// streams together: about 1 GiB while the library parses them (a file of 8 MB
// of plain object text, four million tokens, cost it 2 GB).
inline constexpr std::size_t DOCUMENT_TOKENS = std::size_t{1} << 21;
// Each cross-reference entry becomes a table entry of its own (some 80
// bytes); the cross-reference streams of a file may list one for every four
// bytes of the file, or this many.
inline constexpr std::size_t XREF_STREAM_ENTRIES = std::size_t{1} << 18;

struct ObjectStreamLimits {
  std::size_t each = OBJECT_STREAM_LIMIT;
  std::size_t document = DOCUMENT_OBJECT_STREAMS_LIMIT;
  std::size_t tokens = OBJECT_STREAM_TOKENS;
  std::size_t document_tokens = DOCUMENT_TOKENS;
  std::size_t entries = XREF_STREAM_ENTRIES;
};

// Throws ToolError(PDF_PROCESS_REFUSED_STATUS, PDF_NEEDS_TOO_MUCH_MEMORY_TO_PROCESS)
// when one object stream of the opened document inflates past `limits.each`,
// or all of them together past `limits.document`, or hold more tokens than
// twice the file's bytes and `limits.tokens` both, or whose lengths lead round
// in a circle through each other; or when the objects of the file itself
// (each read from its offset to its end, stream data left out) and the object
// streams together hold more than `limits.document_tokens` tokens. Returns
// the tokens counted, for a request that reads several documents. Streams that do not decode are left to the
// library, which reports them as it reads them. `file` is the document's file.
std::size_t refuse_inflating_object_streams(QPDF& document, const std::filesystem::path& file,
                                            ObjectStreamLimits limits = {});

}  // namespace tarnwell::tools

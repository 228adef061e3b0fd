#pragma once
// The PDF document reader and writer of the tools (QPDF): documents are read
// from files lazily, pages are copied by reference, never re-rendered.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

class QPDF;

namespace tarnwell::tools {

// Opens a PDF file; `description` names it in the library's messages. Pages
// carry their inherited attributes (media box, resources, rotation) themselves,
// so they can be copied alone. A file that cannot be read throws the library's
// exception (damaged beyond repair, not a PDF, or protected by a password); one
// whose object streams inflate too far is refused before any object in them is
// read (see pdf_object_streams.h). Documents read together for one request
// share `tokens_left` (the tokens the library may still parse for it), which
// each takes its own from.
std::unique_ptr<QPDF> open_pdf_document(const std::filesystem::path& file, std::string_view description,
                                        std::size_t* tokens_left = nullptr);

// A new document without pages.
std::unique_ptr<QPDF> new_pdf_document();

// Writes the document; stream data of copied pages passes through as it is.
// Every document pages were copied from must still be open.
void write_pdf_document(QPDF& document, const std::filesystem::path& file);

}  // namespace tarnwell::tools

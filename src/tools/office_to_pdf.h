#pragma once
// POST /api/tools/word-to-pdf, excel-to-pdf and powerpoint-to-pdf: LibreOffice
// converts the upload in the request's own folder with a profile of its own.
#include <chrono>
#include <filesystem>
#include <string>

#include "tools/tool_settings.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::tools {

// `soffice`, then `libreoffice`, on PATH (and on Windows its usual folders); empty when none.
std::filesystem::path find_libreoffice();

// Converts `input` into `out_dir`; the PDF's path, or the failure's message.
struct OfficeConversion {
  std::filesystem::path pdf;  // the expected output, whether or not it exists
  std::string error;          // empty on success
};
OfficeConversion convert_office_with_libreoffice(const std::filesystem::path& input,
                                                 const std::filesystem::path& out_dir,
                                                 const std::filesystem::path& profile_dir,
                                                 std::chrono::milliseconds time_out);

// The route of the three paths; the kind follows from the path.
void handle_office_to_pdf_api(http::FileServerHandler& handler, const ToolContext& tools);

}  // namespace tarnwell::tools

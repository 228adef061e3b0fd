#pragma once
// POST /api/tools/merge-pdf, split-pdf, rotate-pdf and pdf-to-image.
namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::tools {

void handle_merge_pdf_api(http::FileServerHandler& handler);
void handle_split_pdf_api(http::FileServerHandler& handler);
void handle_rotate_pdf_api(http::FileServerHandler& handler);
void handle_pdf_to_image_api(http::FileServerHandler& handler);

// The route of the four paths: hands the request to the handler of its path.
void handle_pdf_tool_api(http::FileServerHandler& handler);

}  // namespace tarnwell::tools

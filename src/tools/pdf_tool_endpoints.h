#pragma once
// POST /api/tools/merge-pdf, split-pdf, rotate-pdf and pdf-to-image.
#include "tools/tool_settings.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::tools {

void handle_merge_pdf_api(http::FileServerHandler& handler, const ToolContext& tools);
void handle_split_pdf_api(http::FileServerHandler& handler, const ToolContext& tools);
void handle_rotate_pdf_api(http::FileServerHandler& handler, const ToolContext& tools);
void handle_pdf_to_image_api(http::FileServerHandler& handler, const ToolContext& tools);

// The route of the four paths: hands the request to the handler of its path.
void handle_pdf_tool_api(http::FileServerHandler& handler, const ToolContext& tools);

}  // namespace tarnwell::tools

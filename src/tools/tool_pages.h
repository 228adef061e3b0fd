#pragma once
// The tool pages: the catalogue, the document-tool pages and the pages of the
// server tools, each in the page frame (shell, header, one card).
#include <string>
#include <string_view>

#include "tools/tool_settings.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::tools {

std::string generate_tools_page(const http::FileServerHandler& request, const ToolContext& tools);

struct DocToolPage {
  std::string_view title;
  std::string_view subtitle;
  std::string_view endpoint;
  std::string_view accept;
  bool multiple = false;
  std::string extra_fields;  // markup the server wrote, between the picker and the button
  std::string extra_script;  // may set docToolCheck, docToolFields and docToolOrder
  std::string extra_styles = {};  // the page's own rules, after the tool sheet
};

std::string generate_doc_tool_page(const http::FileServerHandler& request, const ToolContext& tools,
                                   const DocToolPage& page);

std::string generate_merge_pdf_page(const http::FileServerHandler& request, const ToolContext& tools);
std::string generate_split_pdf_page(const http::FileServerHandler& request, const ToolContext& tools);
std::string generate_rotate_pdf_page(const http::FileServerHandler& request, const ToolContext& tools);
std::string generate_pdf_to_image_page(const http::FileServerHandler& request, const ToolContext& tools);
std::string generate_word_to_pdf_page(const http::FileServerHandler& request, const ToolContext& tools);
std::string generate_excel_to_pdf_page(const http::FileServerHandler& request, const ToolContext& tools);
std::string generate_powerpoint_to_pdf_page(const http::FileServerHandler& request, const ToolContext& tools);
std::string generate_images_to_pdf_advanced_page(const http::FileServerHandler& request, const ToolContext& tools);
std::string generate_add_watermark_page(const http::FileServerHandler& request, const ToolContext& tools);
std::string generate_remove_background_page(const http::FileServerHandler& request, const ToolContext& tools);

// GET routes.
void handle_tools_page(http::FileServerHandler& handler, const ToolContext& tools);          // /tools
void handle_images_to_pdf_page(http::FileServerHandler& handler, const ToolContext& tools);  // /tools/images-to-pdf
void handle_add_watermark_page(http::FileServerHandler& handler, const ToolContext& tools);  // /tools/add-watermark
// /tools/remove-background
void handle_remove_background_page(http::FileServerHandler& handler, const ToolContext& tools);
// /tools/merge-pdf, split-pdf, rotate-pdf, pdf-to-image, word-to-pdf,
// excel-to-pdf, powerpoint-to-pdf: the page of the parsed path.
void handle_doc_tool_page(http::FileServerHandler& handler, const ToolContext& tools);

}  // namespace tarnwell::tools

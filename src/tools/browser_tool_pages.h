#pragma once
// Tool pages of fixed markup and script: the seven tools that work entirely in
// the browser, and the pages of the three video tools. The server sends the
// page frame with the tool's markup and script and nothing else.
#include <string>

#include "tools/tool_settings.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::tools {

std::string generate_image_resizer_page(const http::FileServerHandler& request, const ToolContext& tools);
std::string generate_image_crop_page(const http::FileServerHandler& request, const ToolContext& tools);
std::string generate_passport_photo_page(const http::FileServerHandler& request, const ToolContext& tools);
std::string generate_image_compressor_page(const http::FileServerHandler& request, const ToolContext& tools);
std::string generate_image_converter_page(const http::FileServerHandler& request, const ToolContext& tools);
std::string generate_base64_page(const http::FileServerHandler& request, const ToolContext& tools);
std::string generate_unit_converter_page(const http::FileServerHandler& request, const ToolContext& tools);
std::string generate_video_compressor_page(const http::FileServerHandler& request, const ToolContext& tools);
std::string generate_extract_audio_page(const http::FileServerHandler& request, const ToolContext& tools);
std::string generate_video_blur_page(const http::FileServerHandler& request, const ToolContext& tools);

// GET /tools/image-resizer, image-crop, passport-photo-maker, image-compressor,
// image-converter, base64, unit-converter, video-compressor, extract-audio,
// video-blur: the page of the parsed path.
void handle_browser_tool_page(http::FileServerHandler& handler, const ToolContext& tools);

}  // namespace tarnwell::tools

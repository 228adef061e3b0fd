#pragma once
// The frame every tool page is built in: the shell with "Tools" marked, the
// common tool sheet and script, and the back link.
#include <string>
#include <string_view>

#include "tools/tool_settings.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::tools {

std::string tool_styles(std::string_view own);   // the common tool sheet, then the page's own
std::string tool_script(std::string_view own);   // the common tool script, then the page's own
std::string back_link();                         // "Back to Previous Page"
std::string tool_page(const http::FileServerHandler& request, const ToolContext& tools, std::string_view title,
                      std::string content, std::string styles, std::string script);

}  // namespace tarnwell::tools

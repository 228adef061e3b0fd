#pragma once
// A line of white, semi-transparent text stamped onto an image or onto every
// page of a PDF, at one of seven positions.
#include <string>
#include <string_view>
#include <utility>

#include "tools/tool_settings.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::tools {

inline constexpr int WATERMARK_MARGIN = 24;

struct WatermarkOptions {
  std::string text;
  std::string position = "bottom-right";
  double opacity = 0.35;
  int text_size = 136;
  int thickness = 1;
};

// max(12, min(text_size, floor(0.7 * min(w, h)))).
int effective_font_size(int text_size, double width, double height);

// The text's top-left corner on an image (y downwards), whole pixels.
std::pair<long, long> get_watermark_position_image(std::string_view position, long w, long h, long tw, long th);
// The text's baseline start on a PDF page (y upwards), in points.
std::pair<double, double> get_watermark_position_pdf(std::string_view position, double w, double h, double tw,
                                                     double th);

// POST /api/tools/add-watermark
void handle_add_watermark_api(http::FileServerHandler& handler, const ToolContext& tools);

}  // namespace tarnwell::tools

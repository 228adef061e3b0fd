#pragma once
// Images laid out as the pages of one PDF: page size, orientation, fit mode,
// margin and background; each image embedded losslessly at its pixel size.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tools/tool_settings.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::tools {

class ToolWorkspace;

inline constexpr std::size_t MAX_PDF_IMAGES = 50;

struct ImagesPdfOptions {
  std::string page_size = "a4";  // a4, letter, a3, image, custom
  std::string orientation = "portrait";
  std::string fit = "fit";  // fit, fill, stretch
  double margin_mm = 10;
  double custom_w_mm = 210;
  double custom_h_mm = 297;
  bool black = false;  // the page background; white otherwise
};

// The page in points for a preset or custom size, swapped for landscape.
std::pair<double, double> preset_page_dim(const ImagesPdfOptions& options);

// Where the image goes on a page of (pw, ph) for an image of (iw, ih) pixels:
// the page size (changed for "image") and the drawn rectangle and clip box.
struct PageLayout {
  double page_w, page_h;
  double x, y, w, h;                  // the image
  double box_x, box_y, box_w, box_h;  // the content box (the clip for "fill")
};
PageLayout layout_page(const ImagesPdfOptions& options, int iw, int ih);

// Writes the PDF from the decoded image files (at most MAX_PDF_IMAGES are
// considered; files that do not decode are skipped). Bad input "No valid image
// found" when none decodes.
void build_advanced_images_pdf(const std::vector<std::filesystem::path>& images, const ImagesPdfOptions& options,
                               const std::filesystem::path& out, ToolWorkspace& workspace);

// POST /api/tools/images-to-pdf
void handle_images_to_pdf_api(http::FileServerHandler& handler, const ToolContext& tools);

}  // namespace tarnwell::tools

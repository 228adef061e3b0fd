#pragma once
// Rendering PDF pages to images (MuPDF): 2 pixels per PDF unit, on white,
// without alpha, each page written to a file as soon as it is drawn.
#include <filesystem>
#include <vector>

namespace tarnwell::tools {

class ToolWorkspace;

enum class ImageFormat { png, jpeg };

struct PageImage {
  int page;  // from 1
  std::filesystem::path file;
};

inline constexpr double RENDER_SCALE = 2.0;
inline constexpr int JPEG_QUALITY = 92;

// Every page in order. Bad input: a page whose image would be over 100
// megapixels, or a document that cannot be rendered (the rasteriser message).
std::vector<PageImage> render_pdf_to_images(const std::filesystem::path& pdf, ImageFormat format,
                                            ToolWorkspace& workspace);

// The first page as a JPEG whose longer side is `max_side` pixels. Bad input as
// above, and for a document without pages.
void render_pdf_first_page(const std::filesystem::path& pdf, int max_side, const std::filesystem::path& jpeg);

}  // namespace tarnwell::tools

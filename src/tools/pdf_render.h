#pragma once
// Rendering PDF pages to images (MuPDF): 2 pixels per PDF unit, on white,
// without alpha, each page written to a file as soon as it is drawn. Every
// rendering holds a slot of the heavy work (heavy_child_slots) and has a byte
// budget for what MuPDF allocates and a deadline for its drawing; a stop of the
// server (stop_renders) aborts it.
#include <chrono>
#include <cstddef>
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

// What MuPDF may hold for one document (fonts, images and streams decoded,
// its store of them), besides the pixels of the page being drawn.
inline constexpr std::size_t RENDER_MEMORY_BUDGET = std::size_t{256} << 20;
// Of that, what its store of decoded fonts and images may keep.
inline constexpr std::size_t RENDER_STORE_BYTES = std::size_t{64} << 20;

// Refusals (status 422) of a document that passes a limit, and (503) of a
// rendering that a stop ended.
inline constexpr int RENDER_REFUSED_STATUS = 422;
inline constexpr const char* PDF_TOO_COMPLEX = "The PDF is too complex to render";
inline constexpr const char* PDF_NEEDS_TOO_MUCH_MEMORY = "The PDF needs too much memory to render";

// Every page in order, all within `time_out`. Bad input: a page whose image
// would be over 100 megapixels, or a document that cannot be rendered (the
// rasteriser message); the refusals above.
std::vector<PageImage> render_pdf_to_images(const std::filesystem::path& pdf, ImageFormat format,
                                            ToolWorkspace& workspace, std::chrono::milliseconds time_out);

// The first page as a JPEG whose longer side is `max_side` pixels. Bad input as
// above, and for a document without pages.
void render_pdf_first_page(const std::filesystem::path& pdf, int max_side, const std::filesystem::path& jpeg,
                           std::chrono::milliseconds time_out);

}  // namespace tarnwell::tools

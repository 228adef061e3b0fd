/*
 * Renders PDF pages through MuPDF, either all of them to image files or the first one to a bounded
 * JPEG. Both entry points start a context, open the document, check a page's size and only then
 * draw it. The renderer's methods catch MuPDF's errors and return them as text, which the callers
 * turn into C++ exceptions outside the long-jump region.
 */
#include "tools/pdf_render.h"

extern "C" {
#include <mupdf/fitz.h>
}

#include <algorithm>
#include <cstdint>
#include <string>

#include "tools/image_io.h"
#include "tools/tool_reply.h"
#include "tools/tool_workspace.h"

namespace tarnwell::tools {

namespace {

// MuPDF keeps decoded fonts and images in a store of this size per request.
constexpr std::size_t RENDER_STORE_BYTES = 64u << 20;

const char* const RASTERISER_MESSAGE =
    "تبدیل PDF به تصویر به یک PDF rasteriser (MuPDF) نیاز دارد و این فایل با آن رندر نشد. "
    "برای نصب: sudo apt-get install libmupdf-dev mupdf-tools و سپس برنامه را دوباره build کنید.";

// Swallows MuPDF's warning and error output; failures still reach the caller through the caught
// message.
void quiet(void*, const char*) {}

// One document rendered page by page. MuPDF reports failures by long jumps, so
// the calls that may fail stay in plain functions without C++ objects.
struct Renderer {
  fz_context* ctx = nullptr;
  fz_document* doc = nullptr;

  // The document goes first because dropping it needs a live context. Both checks matter, as start
  // or open may have failed before setting them.
  ~Renderer() {
    if (doc) fz_drop_document(ctx, doc);
    if (ctx) fz_drop_context(ctx);
  }

  // Returns the error text, or an empty pointer.
  const char* open(const char* path, int* pages) {
    const char* error = nullptr;
    // fz_var keeps a local's value reliable after a long jump; without it, a change made inside
    // fz_try could be lost in the blocks below.
    fz_var(error);
    fz_stream* stream = nullptr;
    fz_var(stream);
    fz_try(ctx) {
      stream = fz_open_file(ctx, path);
      doc = fz_open_document_with_stream(ctx, "application/pdf", stream);
      // This jumps to fz_catch below. The document is already stored in the member, so the
      // destructor still frees it.
      if (fz_needs_password(ctx, doc)) fz_throw(ctx, FZ_ERROR_GENERIC, "the document is protected by a password");
      *pages = fz_count_pages(ctx, doc);
    }
    // Runs on success and on failure. The document holds its own reference to the stream, so
    // dropping this one does not close it.
    fz_always(ctx) { fz_drop_stream(ctx, stream); }
    fz_catch(ctx) { error = fz_caught_message(ctx); }
    return error;
  }

  const char* page_size(int number, int* w, int* h, float scale = RENDER_SCALE) {
    const char* error = nullptr;
    fz_var(error);
    fz_page* page = nullptr;
    fz_var(page);
    fz_try(ctx) {
      page = fz_load_page(ctx, doc, number);
      // The size is in pixels after scaling: a page of 595 x 842 units at scale 2 gives 1190 x
      // 1684.
      fz_irect box = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, page), fz_scale(scale, scale)));
      *w = box.x1 - box.x0;
      *h = box.y1 - box.y0;
    }
    fz_always(ctx) { fz_drop_page(ctx, page); }
    fz_catch(ctx) { error = fz_caught_message(ctx); }
    return error;
  }

  // Draws the page; `save` writes it (PNG here, JPEG through `jpeg`).
  const char* render(int number, const char* png_path, fz_pixmap** keep, float scale = RENDER_SCALE) {
    const char* error = nullptr;
    fz_var(error);
    fz_pixmap* pix = nullptr;
    fz_var(pix);
    fz_try(ctx) {
      pix = fz_new_pixmap_from_page_number(ctx, doc, number, fz_scale(scale, scale), fz_device_rgb(ctx), 0);
      if (png_path) fz_save_pixmap_as_png(ctx, pix, png_path);
    }
    // If saving fails after drawing, the pixmap is dropped here and set to null, so the code below
    // neither hands it out nor frees it twice.
    fz_catch(ctx) {
      error = fz_caught_message(ctx);
      fz_drop_pixmap(ctx, pix);
      pix = nullptr;
    }
    // A caller that passes `keep` owns the pixmap and must drop it; otherwise it is released here.
    if (keep)
      *keep = pix;
    else if (pix)
      fz_drop_pixmap(ctx, pix);
    return error;
  }
};

[[noreturn]] void cannot_render(const char* detail) {
  throw bad_input(std::string(RASTERISER_MESSAGE) + " (" + (detail ? detail : "unknown error") + ")");
}

void start(Renderer& r) {
  // Passing no lock functions ties the context to one thread at a time.
  r.ctx = fz_new_context(nullptr, nullptr, RENDER_STORE_BYTES);
  if (!r.ctx) cannot_render("cannot start MuPDF");
  fz_set_warning_callback(r.ctx, quiet, nullptr);
  fz_set_error_callback(r.ctx, quiet, nullptr);
  fz_register_document_handlers(r.ctx);
}

// Measures the page at the default scale before drawing, so that an oversized one is refused
// before its pixmap is allocated.
void check_page_size(Renderer& r, int i) {
  int w = 0, h = 0;
  if (const char* error = r.page_size(i, &w, &h)) cannot_render(error);
  // The product is taken in 64 bits because a page of 50000 x 50000 pixels would overflow an int.
  if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > MAX_IMAGE_PIXELS)
    throw bad_input("Page " + std::to_string(i + 1) + " is too large to render: " + std::to_string(w) + " x " +
                    std::to_string(h) + " pixels (more than 100 megapixels)");
}

}  // namespace

void render_pdf_first_page(const std::filesystem::path& pdf, int max_side, const std::filesystem::path& jpeg) {
  Renderer r;
  start(r);
  int pages = 0;
  if (const char* error = r.open(pdf.c_str(), &pages)) cannot_render(error);
  if (pages < 1) throw bad_input("The document has no pages");
  check_page_size(r, 0);
  int w = 0, h = 0;
  if (const char* error = r.page_size(0, &w, &h, 1.0f)) cannot_render(error);
  if (w < 1 || h < 1) throw bad_input("The first page is empty");
  // The longer side decides: a 600 x 800 page with max_side 400 gets scale 0.5 and becomes 300 x
  // 400.
  float scale = static_cast<float>(max_side) / static_cast<float>(std::max(w, h));
  fz_pixmap* pix = nullptr;
  if (const char* error = r.render(0, nullptr, &pix, scale)) cannot_render(error);
  // The pixmap has no C++ owner, so an exception from the JPEG writer must pass through here to
  // free it.
  try {
    save_rgb_as_jpeg(fz_pixmap_samples(r.ctx, pix), fz_pixmap_width(r.ctx, pix), fz_pixmap_height(r.ctx, pix), 80,
                     jpeg);
  } catch (...) {
    fz_drop_pixmap(r.ctx, pix);
    throw;
  }
  fz_drop_pixmap(r.ctx, pix);
}

std::vector<PageImage> render_pdf_to_images(const std::filesystem::path& pdf, ImageFormat format,
                                            ToolWorkspace& workspace) {
  Renderer r;
  start(r);

  int pages = 0;
  if (const char* error = r.open(pdf.c_str(), &pages)) cannot_render(error);
  std::vector<PageImage> images;
  // MuPDF counts pages from 0, while PageImage and the messages count from 1.
  for (int i = 0; i < pages; ++i) {
    check_page_size(r, i);
    PageImage image{i + 1, workspace.new_file(format == ImageFormat::jpeg ? "page.jpg" : "page.png")};
    if (format == ImageFormat::png) {
      // MuPDF writes the PNG itself, and with no `keep` the pixmap is already freed on return.
      if (const char* error = r.render(i, image.file.c_str(), nullptr)) cannot_render(error);
    } else {
      fz_pixmap* pix = nullptr;
      if (const char* error = r.render(i, nullptr, &pix)) cannot_render(error);
      try {
        save_rgb_as_jpeg(fz_pixmap_samples(r.ctx, pix), fz_pixmap_width(r.ctx, pix), fz_pixmap_height(r.ctx, pix),
                         JPEG_QUALITY, image.file);
      } catch (...) {
        fz_drop_pixmap(r.ctx, pix);
        throw;
      }
      // Dropped before the next page is drawn, so the pixels of only one page are held at a time.
      fz_drop_pixmap(r.ctx, pix);
    }
    images.push_back(std::move(image));
  }
  return images;
}

}  // namespace tarnwell::tools

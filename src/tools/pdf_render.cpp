/*
 * Draws PDF pages with MuPDF under a memory budget and a deadline, either the first page scaled to
 * a given side or every page at a fixed scale. Both entry points take a slot, build a Renderer,
 * call start and then open, and measure a page before drawing it, because measuring also sets the
 * budget its pixels need. Renderer's methods hand failures back as text, and cannot_render turns
 * that text into an exception outside MuPDF's long jumps. The memory account, the watch and the
 * drawing share the cookie's abort flag, so refuse_at_limits is what finds out which limit ended a
 * drawing.
 */
#include "tools/pdf_render.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "tools/child_process.h"
#include "tools/image_io.h"
#include "tools/mupdf_memory.h"
#include "tools/render_watch.h"
#include "tools/tool_reply.h"
#include "tools/tool_workspace.h"

namespace tarnwell::tools {

namespace {

const char* const RASTERISER_MESSAGE =
    "تبدیل PDF به تصویر به یک PDF rasteriser (MuPDF) نیاز دارد و این فایل با آن رندر نشد. "
    "برای نصب: sudo apt-get install libmupdf-dev mupdf-tools و سپس برنامه را دوباره build کنید.";

void quiet(void*, const char*) {}

// One document rendered page by page, in a context of its own whose
// allocations count against the budget and whose drawing the watch may abort.
// MuPDF reports failures by long jumps, so the calls that may fail stay in
// plain functions without C++ objects.
struct Renderer {
  // Declared first because `memory` and `watch` are given the address of its abort field; members
  // are destroyed in reverse order, so the flag outlives both.
  fz_cookie cookie{};
  MupdfMemory memory{RENDER_MEMORY_BUDGET, &cookie.abort};
  RenderWatch watch;
  fz_context* ctx = nullptr;
  fz_document* doc = nullptr;

  explicit Renderer(std::chrono::milliseconds time_out) : watch(&cookie.abort, time_out) {}
  // The document goes before the context it was opened in, and both before the members, since the
  // context frees through the allocator of `memory`. Either pointer is still null when start or
  // open failed early.
  ~Renderer() {
    if (doc) fz_drop_document(ctx, doc);
    if (ctx) fz_drop_context(ctx);
  }
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Returns the error text, or an empty pointer.
  const char* open(const char* path, int* pages) {
    const char* error = nullptr;
    // A local changed inside fz_try has no reliable value after a long jump unless fz_var marks
    // it; the same holds for the other locals marked below.
    fz_var(error);
    fz_stream* stream = nullptr;
    fz_var(stream);
    fz_try(ctx) {
      stream = fz_open_file(ctx, path);
      doc = fz_open_document_with_stream(ctx, "application/pdf", stream);
      if (fz_needs_password(ctx, doc)) fz_throw(ctx, FZ_ERROR_GENERIC, "the document is protected by a password");
      *pages = fz_count_pages(ctx, doc);
    }
    // The document keeps its own reference to the stream, so this one is dropped after success
    // too.
    fz_always(ctx) { fz_drop_stream(ctx, stream); }
    // The text belongs to the context and a later error may overwrite it, so callers pass it
    // straight to cannot_render, which copies it.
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
      // The same scaling and rounding as in render, so the size checked is the size drawn: a page
      // of 612 x 792 units at scale 2 gives 1224 x 1584.
      fz_irect box = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, page), fz_scale(scale, scale)));
      *w = box.x1 - box.x0;
      *h = box.y1 - box.y0;
    }
    fz_always(ctx) { fz_drop_page(ctx, page); }
    fz_catch(ctx) { error = fz_caught_message(ctx); }
    return error;
  }

  // Draws the page on white with the cookie, so an abort ends the drawing;
  // writes it as PNG to `png_path` when given, and hands the pixels over
  // through `keep` when asked.
  const char* render(int number, const char* png_path, fz_pixmap** keep, float scale = RENDER_SCALE) {
    const char* error = nullptr;
    fz_var(error);
    fz_page* page = nullptr;
    fz_var(page);
    fz_pixmap* pix = nullptr;
    fz_var(pix);
    fz_device* device = nullptr;
    fz_var(device);
    fz_try(ctx) {
      const fz_matrix ctm = fz_scale(scale, scale);
      page = fz_load_page(ctx, doc, number);
      const fz_irect box = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, page), ctm));
      pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0);
      fz_clear_pixmap_with_value(ctx, pix, 0xFF);
      device = fz_new_draw_device(ctx, fz_identity, pix);
      fz_run_page(ctx, page, device, ctm, &cookie);
      fz_close_device(ctx, device);
      // An aborted fz_run_page returns without an error, so the flag is read here; otherwise half
      // a page would be saved as a whole one.
      if (__atomic_load_n(&cookie.abort, __ATOMIC_RELAXED)) fz_throw(ctx, FZ_ERROR_ABORT, "drawing aborted");
      if (png_path) fz_save_pixmap_as_png(ctx, pix, png_path);
    }
    fz_always(ctx) {
      fz_drop_device(ctx, device);
      fz_drop_page(ctx, page);
    }
    fz_catch(ctx) {
      error = fz_caught_message(ctx);
      fz_drop_pixmap(ctx, pix);
      pix = nullptr;
    }
    // With `keep` the caller owns the pixmap and must drop it; after a failure it receives null.
    if (keep)
      *keep = pix;
    else if (pix)
      fz_drop_pixmap(ctx, pix);
    return error;
  }
};

// A rendering that hit a limit or was stopped is refused as such, even when
// MuPDF carried on past the failure (a font it could not load, drawn with
// another): its picture would be wrong.
void refuse_at_limits(const Renderer& r) {
  if (r.watch.stopped()) throw ToolError(503, "The server is stopping");
  if (r.watch.timed_out()) throw ToolError(RENDER_REFUSED_STATUS, PDF_TOO_COMPLEX);
  if (r.memory.refused()) throw ToolError(RENDER_REFUSED_STATUS, PDF_NEEDS_TOO_MUCH_MEMORY);
}

// A refused allocation or an abort arrives here as an ordinary MuPDF error, so the limits are
// asked first and only other failures get the rasteriser message.
[[noreturn]] void cannot_render(const Renderer& r, const char* detail) {
  refuse_at_limits(r);
  throw bad_input(std::string(RASTERISER_MESSAGE) + " (" + (detail ? detail : "unknown error") + ")");
}

void start(Renderer& r) {
  r.ctx = fz_new_context(r.memory.allocator(), r.memory.locks(), RENDER_STORE_BYTES);
  if (!r.ctx) cannot_render(r, "cannot start MuPDF");
  // Without these callbacks the context prints its warnings and errors to stderr.
  fz_set_warning_callback(r.ctx, quiet, nullptr);
  fz_set_error_callback(r.ctx, quiet, nullptr);
  fz_register_document_handlers(r.ctx);
}

// The page's pixels come on top of the document's budget.
void check_page_size(Renderer& r, int i, float scale) {
  int w = 0, h = 0;
  if (const char* error = r.page_size(i, &w, &h, scale)) cannot_render(r, error);
  // Negative sides count as 0, and 64 bits hold the product of any two ints.
  const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(w, 0)) * static_cast<std::uint64_t>(std::max(h, 0));
  if (pixels > MAX_IMAGE_PIXELS)
    throw bad_input("Page " + std::to_string(i + 1) + " is too large to render: " + std::to_string(w) + " x " +
                    std::to_string(h) + " pixels (more than 100 megapixels)");
  // Three bytes a pixel, RGB without alpha: 1190 x 1684 pixels add 6,011,880 bytes. The sum starts
  // from the constant, so the allowances of earlier pages do not pile up.
  r.memory.set_budget(RENDER_MEMORY_BUDGET + static_cast<std::size_t>(pixels) * 3);
}

// The pixels of a drawn page as a JPEG file.
void save_jpeg(Renderer& r, fz_pixmap* pix, int quality, const std::filesystem::path& jpeg) {
  try {
    save_rgb_as_jpeg(fz_pixmap_samples(r.ctx, pix), fz_pixmap_width(r.ctx, pix), fz_pixmap_height(r.ctx, pix),
                     quality, jpeg);
  } catch (...) {
    fz_drop_pixmap(r.ctx, pix);
    throw;
  }
  fz_drop_pixmap(r.ctx, pix);
}

}  // namespace

void render_pdf_first_page(const std::filesystem::path& pdf, int max_side, const std::filesystem::path& jpeg,
                           std::chrono::milliseconds time_out) {
  // Declared before the renderer, so the slot is given back only after MuPDF's memory has been
  // released.
  ChildSlot slot(heavy_child_slots());
  Renderer r(time_out);
  start(r);
  int pages = 0;
  if (const char* error = r.open(pdf.c_str(), &pages)) cannot_render(r, error);
  refuse_at_limits(r);
  if (pages < 1) throw bad_input("The document has no pages");
  int w = 0, h = 0;
  if (const char* error = r.page_size(0, &w, &h, 1.0f)) cannot_render(r, error);
  if (w < 1 || h < 1) throw bad_input("The first page is empty");
  // A page of 595 x 842 units with max_side 200 gets 200 / 842, about 0.2375, which makes it 200
  // pixels high and about 141 wide.
  float scale = static_cast<float>(max_side) / static_cast<float>(std::max(w, h));
  // Refuses a page that would be too large at the full scale as well; the second call must come
  // last, since it leaves the budget that fits the scale drawn.
  check_page_size(r, 0, RENDER_SCALE);
  check_page_size(r, 0, scale);
  fz_pixmap* pix = nullptr;
  if (const char* error = r.render(0, nullptr, &pix, scale)) cannot_render(r, error);
  try {
    // The pixmap is not yet save_jpeg's to drop, so a refusal here has to release it first.
    refuse_at_limits(r);
  } catch (...) {
    fz_drop_pixmap(r.ctx, pix);
    throw;
  }
  save_jpeg(r, pix, 80, jpeg);
}

std::vector<PageImage> render_pdf_to_images(const std::filesystem::path& pdf, ImageFormat format,
                                            ToolWorkspace& workspace, std::chrono::milliseconds time_out) {
  ChildSlot slot(heavy_child_slots());
  Renderer r(time_out);
  start(r);

  int pages = 0;
  if (const char* error = r.open(pdf.c_str(), &pages)) cannot_render(r, error);
  std::vector<PageImage> images;
  for (int i = 0; i < pages; ++i) {
    // Opening the document or drawing the page before may have hit a limit without an error, so
    // this comes before more work is spent.
    refuse_at_limits(r);
    check_page_size(r, i, RENDER_SCALE);
    PageImage image{i + 1, workspace.new_file(format == ImageFormat::jpeg ? "page.jpg" : "page.png")};
    if (format == ImageFormat::png) {
      if (const char* error = r.render(i, image.file.c_str(), nullptr)) cannot_render(r, error);
      // The PNG is already written by now; throwing keeps a wrong picture out of the result.
      refuse_at_limits(r);
    } else {
      // The JPEG encoder is C++ code that may throw, so it runs on the kept pixels after render
      // has left fz_try.
      fz_pixmap* pix = nullptr;
      if (const char* error = r.render(i, nullptr, &pix)) cannot_render(r, error);
      try {
        refuse_at_limits(r);
      } catch (...) {
        fz_drop_pixmap(r.ctx, pix);
        throw;
      }
      save_jpeg(r, pix, JPEG_QUALITY, image.file);
    }
    images.push_back(std::move(image));
  }
  return images;
}

}  // namespace tarnwell::tools

/*
 * Turns the images of a JSON request into one PDF, a page for each image that decodes. The handler
 * reads the options and decodes the data URLs into files; build_advanced_images_pdf then works in
 * two rounds. The first decodes one image at a time, deflates its pixels into a file and draws a
 * page around a one-pixel image. The second joins these pages with qpdf and swaps in the real
 * pixels, which are read from their files while the PDF is written. The workspace must therefore
 * last until the writing and sending are over.
 */
#include "tools/images_to_pdf.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <memory>

#include <glib.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <zlib.h>

#include <cstdio>

#include "core/text.h"
#include "http/file_server_handler.h"
#include "tools/data_url.h"
#include "tools/hpdf_doc.h"
#include "tools/image_io.h"
#include "tools/json_options.h"
#include "tools/pdf_lib.h"
#include "tools/tool_json_body.h"
#include "tools/tool_reply.h"
#include "tools/tool_workspace.h"

namespace tarnwell::tools {

namespace fs = std::filesystem;

namespace {

// A point is 1/72 inch and an inch 25.4 mm, so 210 mm come to about 595.28 points.
constexpr double POINTS_PER_MM = 72.0 / 25.4;

// Owns a buffer that libvips allocated with GLib, hence g_free, which accepts null. A copy would
// free the buffer twice, so it is handed around in a unique_ptr.
struct Pixels {
  void* data = nullptr;
  int width = 0, height = 0;
  ~Pixels() { g_free(data); }
};

// The image flattened onto the background as RGB pixels; nullopt when the
// file is not an image the tools take.
std::unique_ptr<Pixels> decode_flat_rgb(const fs::path& file, bool black) {
  try {
    vips::VImage image = to_srgb8(open_upload_image(file));
    if (image.has_alpha()) {
      // Blending has to come before the bands are cut to three, which would throw the alpha away
      // and show whatever colour lies under transparent pixels.
      double bg = black ? 0 : 255;
      image = image.flatten(vips::VImage::option()->set("background", std::vector<double>{bg, bg, bg}));
    }
    if (image.bands() > 3) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    auto pixels = std::make_unique<Pixels>();
    std::size_t size = 0;
    // The pixels are actually decoded here, so a truncated file fails at this call and ends in the
    // VError handler below.
    pixels->data = image.write_to_memory(&size);
    pixels->width = image.width();
    pixels->height = image.height();
    // Later steps read width x height x 3 bytes without asking again, 12 bytes for a 2 x 2 image,
    // so any other size is refused.
    if (size != static_cast<std::size_t>(pixels->width) * pixels->height * 3) return nullptr;
    return pixels;
  } catch (const ToolError&) {
    // Images over the size limits land here too: they are skipped like undecodable ones, not
    // reported.
    return nullptr;
  } catch (const vips::VError&) {
    return nullptr;
  }
}

// The pixels as a Flate stream (the PNG kind of lossless compression), in a file.
void deflate_to_file(const Pixels& pixels, const fs::path& out) {
  // The "x" makes the open fail when the file already exists, so the path must be unused.
  std::FILE* f = std::fopen(out.c_str(), "wbx");
  if (!f) throw ToolError(500, "Cannot store the image");
  z_stream z{};
  deflateInit(&z, Z_BEST_SPEED);
  z.next_in = static_cast<Bytef*>(pixels.data);
  // open_upload_image admits at most 100 million pixels, so at most 300,000,000 bytes, which fits
  // zlib's 32-bit count. The whole image can be given as one input.
  z.avail_in = static_cast<uInt>(static_cast<std::size_t>(pixels.width) * pixels.height * 3);
  std::vector<unsigned char> block(1 << 18);
  int status = Z_OK;
  bool failed = false;
  // With all input present, Z_FINISH returns Z_OK while the output block was too small and
  // Z_STREAM_END once the stream is complete. Each turn writes out up to 256 KiB.
  do {
    z.next_out = block.data();
    z.avail_out = static_cast<uInt>(block.size());
    status = deflate(&z, Z_FINISH);
    std::size_t n = block.size() - z.avail_out;
    if (n && std::fwrite(block.data(), 1, n, f) != n) failed = true;
  } while (status == Z_OK && !failed);
  deflateEnd(&z);
  // Closing flushes the last buffered bytes, so its result counts as well. The stream and the file
  // are both released before the throw.
  if (std::fclose(f) != 0 || failed || status != Z_STREAM_END) throw ToolError(500, "Cannot store the image");
}

// One page with the image placed, written to `out`. The page is drawn with a
// one-pixel stand-in; the real pixels join when the pages are put together.
void write_image_page(const Pixels& pixels, const ImagesPdfOptions& options, const fs::path& out) {
  PageLayout l = layout_page(options, pixels.width, pixels.height);
  HpdfDoc doc;
  static const HPDF_BYTE STAND_IN[3] = {0, 0, 0};
  // PDF draws an image into a unit square scaled by the page, so the pixel size can change later
  // without moving anything on the page.
  HPDF_Image image = HPDF_LoadRawImageFromMem(doc.get(), STAND_IN, 1, 1, HPDF_CS_DEVICE_RGB, 8);
  // Checked at once because the handle is used below; the drawing calls share one check at the
  // end.
  doc.check();
  HPDF_Page page = HPDF_AddPage(doc.get());
  doc.check();
  HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(l.page_w));
  HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(l.page_h));
  float bg = options.black ? 0.0f : 1.0f;
  HPDF_Page_SetRGBFill(page, bg, bg, bg);
  HPDF_Page_Rectangle(page, 0, 0, static_cast<HPDF_REAL>(l.page_w), static_cast<HPDF_REAL>(l.page_h));
  HPDF_Page_Fill(page);
  HPDF_Page_GSave(page);
  // Only "fill" makes the image larger than the content box, so only then is it cut to the box.
  // The clip is set inside the saved graphics state, and GRestore lifts it again. An "image" page
  // ignores the fit mode.
  if (options.fit == "fill" && options.page_size != "image") {
    HPDF_Page_Rectangle(page, static_cast<HPDF_REAL>(l.box_x), static_cast<HPDF_REAL>(l.box_y),
                        static_cast<HPDF_REAL>(l.box_w), static_cast<HPDF_REAL>(l.box_h));
    HPDF_Page_Clip(page);
    HPDF_Page_EndPath(page);
  }
  HPDF_Page_DrawImage(page, image, static_cast<HPDF_REAL>(l.x), static_cast<HPDF_REAL>(l.y),
                      static_cast<HPDF_REAL>(l.w), static_cast<HPDF_REAL>(l.h));
  HPDF_Page_GRestore(page);
  doc.check();
  doc.save(out);
}

// Holds paths and sizes but no pixels, so memory does not grow by a decoded image for every page.
struct DrawnPage {
  fs::path pdf, pixels;  // the page with its stand-in; the deflated RGB pixels
  int width, height;
};

// Puts the real pixels into the page's image; they stream from their file
// when the document is written.
void attach_pixels(QPDFPageObjectHelper page, const DrawnPage& drawn) {
  auto images = page.getImages();
  if (images.size() != 1) throw ToolError(500, "The drawn page has no image");
  QPDFObjectHandle image = images.begin()->second;
  // The callback keeps its own copy of the path because it runs later, during the writing, and
  // opens the file afresh on each call.
  fs::path file = drawn.pixels;
  image.replaceStreamData(
      [file](Pipeline* pipeline) {
        std::FILE* f = std::fopen(file.c_str(), "rb");
        if (!f) throw std::runtime_error("Cannot read the image");
        std::vector<unsigned char> block(1 << 18);
        while (std::size_t n = std::fread(block.data(), 1, block.size(), f)) pipeline->write(block.data(), n);
        std::fclose(f);
        pipeline->finish();
      },
      QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
  // The dictionary still describes the one-pixel image. It must agree with the new stream: 300 x
  // 200 in 8-bit RGB inflates to 180,000 bytes.
  QPDFObjectHandle dict = image.getDict();
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(drawn.width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(drawn.height));
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
}

std::string choice(const nlohmann::json& body, std::string_view key, std::initializer_list<std::string_view> allowed,
                   std::string_view fallback) {
  // Case does not matter, so "A3" gives "a3". A missing member, one that is not text and an
  // unknown word such as "a5" all give the fallback.
  std::string value = core::to_lower(text_member(body, key).value_or(""));
  for (auto a : allowed)
    if (value == a) return value;
  return std::string(fallback);
}

}  // namespace

std::pair<double, double> preset_page_dim(const ImagesPdfOptions& o) {
  // A4, kept for any page size not named below.
  double w = 595.27, h = 841.89;
  if (o.page_size == "letter") {
    w = 612.0;
    h = 792.0;
  } else if (o.page_size == "a3") {
    w = 841.89;
    h = 1190.55;
  } else if (o.page_size == "custom") {
    w = o.custom_w_mm * POINTS_PER_MM;
    h = o.custom_h_mm * POINTS_PER_MM;
  }
  // The swap does not ask which side is longer: a custom 300 x 200 mm page set to landscape
  // becomes 200 x 300.
  if (o.orientation == "landscape") std::swap(w, h);
  return {w, h};
}

PageLayout layout_page(const ImagesPdfOptions& o, int iw, int ih) {
  PageLayout l{};
  if (o.page_size == "image") {
    // A pixel counts as 1/96 inch, so 960 x 480 pixels make a page of 720 x 360 points. Position
    // and box origin stay at the zeros set above; margin and orientation have no effect.
    l.page_w = l.w = l.box_w = iw * 72.0 / 96.0;
    l.page_h = l.h = l.box_h = ih * 72.0 / 96.0;
    return l;
  }
  auto [pw, ph] = preset_page_dim(o);
  l.page_w = pw;
  l.page_h = ph;
  // The margin is capped so that about 2 points of content remain. A page 20 mm wide has 56.69
  // points, so a 50 mm margin shrinks from 141.73 to 27.35.
  double m = std::min(o.margin_mm * POINTS_PER_MM, std::max(0.0, std::min(pw, ph) / 2 - 1));
  double cw = std::max(1.0, pw - 2 * m), ch = std::max(1.0, ph - 2 * m);
  l.box_x = l.box_y = m;
  l.box_w = cw;
  l.box_h = ch;
  if (o.fit == "stretch") {
    l.x = m;
    l.y = m;
    l.w = cw;
    l.h = ch;
    return l;
  }
  // The smaller ratio keeps the whole image inside the box, the larger covers the box. On A4 with
  // a 10 mm margin the box is about 538.58 x 785.20; a 1000 x 500 image is drawn 538.58 wide with
  // "fit", and 1570.39 wide with "fill", where x becomes about -487.56 and the clip removes the
  // overhang.
  double s = o.fit == "fill" ? std::max(cw / iw, ch / ih) : std::min(cw / iw, ch / ih);
  l.w = iw * s;
  l.h = ih * s;
  l.x = m + (cw - l.w) / 2;
  l.y = m + (ch - l.h) / 2;
  return l;
}

void build_advanced_images_pdf(const std::vector<fs::path>& images, const ImagesPdfOptions& options,
                               const fs::path& out, ToolWorkspace& workspace) {
  std::vector<DrawnPage> pages;
  // The limit counts the files looked at, not the pages made: if the first 50 do not decode, a
  // good 51st is not tried.
  for (std::size_t i = 0; i < images.size() && i < MAX_PDF_IMAGES; ++i) {
    // Freed at the end of each turn, so one decoded image is held at a time.
    auto pixels = decode_flat_rgb(images[i], options.black);
    if (!pixels) continue;
    DrawnPage page{workspace.new_file("page.pdf"), workspace.new_file("pixels.z"), pixels->width, pixels->height};
    deflate_to_file(*pixels, page.pixels);
    write_image_page(*pixels, options, page.pdf);
    pages.push_back(std::move(page));
  }
  if (pages.empty()) throw bad_input("No valid image found");
  // The pages join into one document with their images' pixels.
  std::vector<std::unique_ptr<QPDF>> sources;
  auto document = new_pdf_document();
  QPDFPageDocumentHelper target(*document);
  for (const auto& page : pages) {
    // The source documents stay open until the result is written, since qpdf may still read the
    // copied pages' streams from them.
    sources.push_back(open_pdf_document(page.pdf, "page.pdf"));
    for (auto& p : QPDFPageDocumentHelper(*sources.back()).getAllPages()) {
      // False appends the page at the end, so the last page of the target is the one just added.
      // The pixels go into that copy and the source stays as drawn.
      target.addPage(p, false);
      attach_pixels(target.getAllPages().back(), page);
    }
  }
  write_pdf_document(*document, out);
}

void handle_images_to_pdf_api(http::FileServerHandler& handler, const ToolContext& tools) {
  run_tool(handler, [&] {
    ToolWorkspace workspace(tools.settings.temp_root);
    JsonBody body = read_tool_json_body(handler, workspace, 400);
    const nlohmann::json& data = body.value;
    if (!data.is_object() || !data.contains("images") || !data["images"].is_array() || data["images"].empty())
      throw bad_input("At least one image is required");

    ImagesPdfOptions options;
    options.page_size = choice(data, "page_size", {"a4", "letter", "a3", "image", "custom"}, "a4");
    options.orientation = choice(data, "orientation", {"portrait", "landscape"}, "portrait");
    options.fit = choice(data, "fit", {"fit", "fill", "stretch"}, "fit");
    options.margin_mm = clamp_to(number_member(data, "margin_mm").value_or(10.0), 0.0, 50.0);
    // The custom sides count as a pair. A side that is absent or null takes its default, so width
    // 100 alone gives 100 x 297. A side that is present but no number resets both: width 100 with
    // height "abc" gives 210 x 297.
    auto cw = number_member(data, "custom_w_mm"), ch = number_member(data, "custom_h_mm");
    if (!data.contains("custom_w_mm") || data["custom_w_mm"].is_null()) cw = 210.0;
    if (!data.contains("custom_h_mm") || data["custom_h_mm"].is_null()) ch = 297.0;
    options.custom_w_mm = cw && ch ? clamp_to(*cw, 20.0, 1200.0) : 210.0;
    options.custom_h_mm = cw && ch ? clamp_to(*ch, 20.0, 1200.0) : 297.0;
    options.black = core::to_lower(text_member(data, "background").value_or("white")) == "black";

    std::vector<fs::path> files;
    const auto& entries = data["images"];
    for (std::size_t i = 0; i < entries.size() && i < MAX_PDF_IMAGES; ++i) {
      // Entries that are not data URLs are dropped silently but still count towards the limit. If
      // nothing is left, the build reports that no valid image was found.
      if (!is_data_url(body, entries[i])) continue;
      try {
        files.push_back(decode_data_url(body, entries[i], workspace).file);
      } catch (const ToolError&) {
        // Base64 that does not decode: the entry is skipped.
      }
    }
    auto out = workspace.new_file("images-advanced.pdf");
    build_advanced_images_pdf(files, options, out, workspace);
    send_tool_download(handler, out, "images-advanced.pdf", "application/pdf");
  });
}

}  // namespace tarnwell::tools

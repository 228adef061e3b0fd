/*
 * Puts a line of white, partly transparent text on an uploaded image or on every page of a PDF.
 * The handler reads a JSON body, clamps the options into WatermarkOptions, decodes the data URL
 * into the workspace and chooses the PDF or the image branch. Images are blended pixel by pixel
 * through a text mask. For PDFs, a one-page overlay is drawn for each page size and placed on the
 * pages as a shared form. Both branches take the font size from effective_font_size and have a
 * position function of their own, since image rows count down from the top and PDF coordinates
 * count up from the bottom.
 */
#include "tools/watermark.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "core/text.h"
#include "http/file_server_handler.h"
#include "tools/data_url.h"
#include "tools/hpdf_doc.h"
#include "tools/image_io.h"
#include "tools/json_options.h"
#include "tools/pdf_lib.h"
#include "tools/tool_json_body.h"
#include "tools/tool_names.h"
#include "tools/tool_reply.h"
#include "tools/tool_workspace.h"

namespace tarnwell::tools {

namespace fs = std::filesystem;

namespace {

bool has_suffix(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_top(std::string_view p) { return p == "top-left" || p == "top-center" || p == "top-right"; }
bool is_left(std::string_view p) { return p == "top-left" || p == "bottom-left"; }
bool is_center_x(std::string_view p) { return p == "top-center" || p == "center" || p == "bottom-center"; }

// Returns a view of a literal, never of the argument, so the result stays valid after the caller's
// text is gone. An unknown name becomes "bottom-right".
std::string_view known_position(std::string_view p) {
  for (std::string_view k : {"top-left", "top-center", "top-right", "center", "bottom-left", "bottom-center"})
    if (p == k) return k;
  return "bottom-right";
}

// Rounds down where C++ division rounds toward zero: -7 by 2 gives -4, not -3.
long floor_div(long a, long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Text for Pango, which reads markup: the three markup characters are escaped.
std::string pango_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// UTF-8 to the single-byte encoding of the standard PDF fonts (WinAnsi);
// characters it lacks become "?".
std::string to_win_ansi(std::string_view text) {
  // The characters that WinAnsi keeps between 0x80 and 0x9F, keyed by Unicode code point. From
  // 0xA0 to 0xFF the two numberings agree, so those need no entry.
  static const std::map<std::uint32_t, unsigned char> HIGH = {
      {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
      {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
      {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
      {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
      {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the sequence length. A stray continuation byte counts as a
    // single byte, and so does a sequence cut off by the end of the text, which keeps the loop
    // below within bounds.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > text.size()) len = 1;
    // The mask strips the length bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. For C3
    // A9 this leaves 3, and adding the low six bits of A9 gives 0xE9, which is written as one
    // byte.
    std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    if (len == 1 && c < 0x80) out += static_cast<char>(c);
    else if (cp >= 0xA0 && cp <= 0xFF) out += static_cast<char>(cp);
    else if (auto it = HIGH.find(cp); it != HIGH.end()) out += static_cast<char>(it->second);
    else out += '?';
  }
  return out;
}

// ---- images ----------------------------------------------------------------

void watermark_image(const fs::path& in, const WatermarkOptions& o, const fs::path& out, std::string_view ext) {
  vips::VImage image = to_srgb8(open_upload_image(in, 500));
  // Extra bands such as alpha are dropped and a single grey band is tripled, so the blend below
  // works on three colour bands and the result has no transparency.
  vips::VImage rgb = image.bands() > 3 ? image.extract_band(0, vips::VImage::option()->set("n", 3)) : image;
  if (rgb.bands() < 3) rgb = rgb.bandjoin({rgb, rgb});
  const int w = rgb.width(), h = rgb.height();
  const int size = effective_font_size(o.text_size, w, h);

  vips::VImage mask = vips::VImage::text(
      pango_escape(o.text).c_str(),
      // Found through fontconfig: libvips keeps a "fontfile" by a pointer that
      // another request's text may free.
      vips::VImage::option()->set("font", ("Liberation Sans " + std::to_string(size) + "px").c_str()));
  // Thickness 1 means the plain text with no outline.
  const int r = o.thickness - 1;
  if (r > 0) {
    // The outline: the text's mask spread over a disc of radius r.
    std::vector<vips::VImage> copies;
    // Each offset inside the disc adds one shifted copy on a canvas r wider on every side.
    // Thickness 6 gives r 5 and 81 copies, so the cost grows with the square of the thickness.
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx)
        if (dx * dx + dy * dy <= r * r)
          copies.push_back(mask.embed(r + dx, r + dy, mask.width() + 2 * r, mask.height() + 2 * r));
    // The highest rank picks the brightest value at each pixel, so a pixel is covered if any copy
    // covers it.
    mask = vips::VImage::bandrank(copies, vips::VImage::option()->set("index", static_cast<int>(copies.size()) - 1));
  }
  // The size without the outline, so a thicker outline does not shift the text. The embed below
  // subtracts r to make up for the wider mask.
  const long tw = mask.width() - 2 * r, th = mask.height() - 2 * r;
  auto [x, y] = get_watermark_position_image(o.position, w, h, tw, th);

  // Opacity is rounded down to a step of 1/255: 0.35 becomes 89/255.
  const double alpha = std::floor(255 * o.opacity) / 255.0;
  // Scales the mask from 0..255 to 0..alpha and pads it with zeros to the picture's size; text
  // reaching past an edge is cut off.
  vips::VImage a = (mask * (alpha / 255.0)).embed(static_cast<int>(x - r), static_cast<int>(y - r), w, h);
  // Moves each value toward white by its share. A value of 100 under full coverage at 89/255
  // becomes 154.1; the added 0.5 makes the truncating cast round to the nearest, 154.
  vips::VImage marked = (rgb + (255.0 - rgb) * a + 0.5).cast(VIPS_FORMAT_UCHAR);
  marked = marked.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  if (ext == "jpg")
    marked.jpegsave(out.c_str(), vips::VImage::option()->set("Q", 95));
  else if (ext == "webp")
    marked.webpsave(out.c_str(), vips::VImage::option()->set("Q", 95));
  else
    marked.pngsave(out.c_str());
}

// ---- PDFs ------------------------------------------------------------------

// A one-page PDF of w by h points holding only the text.
void draw_pdf_overlay(double w, double h, const WatermarkOptions& o, const fs::path& out) {
  HpdfDoc doc;
  HPDF_Page page = HPDF_AddPage(doc.get());
  HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(w));
  HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(h));
  doc.check();
  HPDF_Font font = HPDF_GetFont(doc.get(), "Helvetica", "WinAnsiEncoding");
  HPDF_ExtGState state = HPDF_CreateExtGState(doc.get());
  HPDF_ExtGState_SetAlphaFill(state, static_cast<HPDF_REAL>(o.opacity));
  HPDF_Page_SetExtGState(page, state);
  doc.check();
  const int size = effective_font_size(o.text_size, w, h);
  const std::string text = to_win_ansi(o.text);
  HPDF_Page_SetRGBFill(page, 1, 1, 1);
  HPDF_Page_BeginText(page);
  // The font must be set before the width is measured, because TextWidth uses the page's current
  // font and size.
  HPDF_Page_SetFontAndSize(page, font, static_cast<HPDF_REAL>(size));
  double tw = HPDF_Page_TextWidth(page, text.c_str());
  auto [x, y] = get_watermark_position_pdf(o.position, w, h, tw, size);
  const int r = o.thickness - 1;
  // The outline is made by drawing the text again at each offset inside a diamond: once for r 0, 5
  // times for r 1, 13 times for r 2.
  for (int dx = -r; dx <= r; ++dx)
    for (int dy = -r; dy <= r; ++dy)
      if (std::abs(dx) + std::abs(dy) <= r)
        HPDF_Page_TextOut(page, static_cast<HPDF_REAL>(x + dx), static_cast<HPDF_REAL>(y + dy), text.c_str());
  HPDF_Page_EndText(page);
  doc.check();
  doc.save(out);
}

void watermark_pdf(const fs::path& in, const WatermarkOptions& o, const fs::path& out, ToolWorkspace& workspace) {
  // Copied pages can still refer to stream data in the source, so it has to stay open until the
  // target is written. The same goes for the overlay documents.
  auto source = open_pdf_document(in, "document.pdf");
  auto target = new_pdf_document();
  QPDFPageDocumentHelper pages(*target);
  std::vector<std::unique_ptr<QPDF>> overlays;  // open until the result is written
  // One overlay per page size: its form and its resource name.
  std::map<std::pair<double, double>, std::pair<std::string, QPDFObjectHandle>> forms;
  for (auto& page : QPDFPageDocumentHelper(*source).getAllPages()) {
    pages.addPage(page, false);
    QPDFPageObjectHelper copied = pages.getAllPages().back();
    QPDFObjectHandle box = copied.getMediaBox();
    // US Letter in points, used when the page has no usable MediaBox.
    double llx = 0, lly = 0, urx = 612, ury = 792;
    if (box.isRectangle()) {
      auto rect = box.getArrayAsRectangle();
      // A PDF rectangle may name any two opposite corners, so they are put in order before the
      // width and height are taken.
      llx = std::min(rect.llx, rect.urx);
      lly = std::min(rect.lly, rect.ury);
      urx = std::max(rect.llx, rect.urx);
      ury = std::max(rect.lly, rect.ury);
    }
    std::pair<double, double> key{urx - llx, ury - lly};
    // Pages of exactly the same size share one overlay, so a long document with uniform pages
    // draws its text once and stores one form.
    auto found = forms.find(key);
    if (found == forms.end()) {
      fs::path overlay_file = workspace.new_file("overlay.pdf");
      draw_pdf_overlay(key.first, key.second, o, overlay_file);
      overlays.push_back(open_pdf_document(overlay_file, "overlay.pdf"));
      QPDFObjectHandle foreign = QPDFPageDocumentHelper(*overlays.back()).getAllPages().front().getFormXObjectForPage();
      // The number is taken before the insertion, so the first form is 1 and no two sizes share a
      // name.
      std::string name = "/TwWatermark" + std::to_string(forms.size() + 1);
      found = forms.emplace(key, std::make_pair(name, target->copyForeignObject(foreign))).first;
    }
    const auto& [name, form] = found->second;
    QPDFObjectHandle page_object = copied.getObjectHandle();
    QPDFObjectHandle resources = page_object.getKey("/Resources");
    if (!resources.isDictionary()) {
      resources = QPDFObjectHandle::newDictionary();
      page_object.replaceKey("/Resources", resources);
    } else {
      resources = resources.shallowCopy();  // other pages may share it
      page_object.replaceKey("/Resources", resources);
    }
    // The copy above is shallow, so the XObject dictionary inside it may still be shared and needs
    // a copy of its own before the form is added.
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    xobjects = xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
    xobjects.replaceKey(name, form);
    resources.replaceKey("/XObject", xobjects);
    // The page's own content is enclosed in q and Q, so a transform or colour it leaves behind
    // cannot affect the watermark. The form is then moved to the lower-left corner of the
    // MediaBox, which need not be 0,0. The leading newline separates Q from the last token of the
    // page.
    copied.addPageContents(QPDFObjectHandle::newStream(target.get(), "q\n"), true);
    copied.addPageContents(QPDFObjectHandle::newStream(target.get(), "\nQ\nq 1 0 0 1 " + std::to_string(llx) + " " +
                                                                      std::to_string(lly) + " cm " + name +
                                                                      " Do Q\n"),
                           false);
  }
  write_pdf_document(*target, out);
}

}  // namespace

// Limits the text to 70% of the shorter side, but never below 12: a request of 136 on 400 by 101
// gives 70, and on 10 by 10 it gives 12, even though that is larger than the picture.
int effective_font_size(int text_size, double width, double height) {
  return std::max(12, std::min(text_size, static_cast<int>(std::floor(0.7 * std::min(width, height)))));
}

std::pair<long, long> get_watermark_position_image(std::string_view p, long w, long h, long tw, long th) {
  const long m = WATERMARK_MARGIN;
  p = known_position(p);
  // Text too wide for the picture starts at the margin and runs past the right edge instead of
  // starting at a negative x. Centred text of 300 in a width of 1000 starts at 350, provided the
  // margin is not larger.
  long x = is_left(p) ? m : is_center_x(p) ? std::max(m, floor_div(w - tw, 2)) : std::max(m, w - tw - m);
  long y = is_top(p) ? m : p == "center" ? std::max(m, floor_div(h - th, 2)) : std::max(m, h - th - m);
  return {x, y};
}

std::pair<double, double> get_watermark_position_pdf(std::string_view p, double w, double h, double tw, double th) {
  const double m = WATERMARK_MARGIN;
  p = known_position(p);
  double x = is_left(p) ? m : is_center_x(p) ? std::max(m, (w - tw) / 2) : std::max(m, w - tw - m);
  // PDF y grows upward, so the top positions subtract from the height and the bottom ones are just
  // the margin. The caller passes the font size as the text height.
  double y = is_top(p) ? h - th - m : p == "center" ? std::max(m, (h - th) / 2) : m;
  return {x, y};
}

void handle_add_watermark_api(http::FileServerHandler& handler, const ToolContext& tools) {
  run_tool(handler, [&] {
    ToolWorkspace workspace(tools.settings.temp_root);
    JsonBody body = read_tool_json_body(handler, workspace, 500);
    static const nlohmann::json EMPTY = nlohmann::json::object();
    // A body that is not an object is read as an empty one, so it fails with the message about
    // missing file data. EMPTY is static because data only refers to it.
    const nlohmann::json& data = body.value.is_object() ? body.value : EMPTY;
    auto url = data.find("file_data_url");
    if (url == data.end() || !is_data_url(body, *url)) throw bad_input("File data is required");
    WatermarkOptions o;
    o.text = text_member(data, "watermark_text").value_or("");
    if (o.text.empty()) throw bad_input("Watermark text is required");
    o.position = text_member(data, "position").value_or("bottom-right");
    // Numbers out of range are pulled in, not rejected: an opacity of 2 becomes 1. The whole
    // numbers are clamped as long long before the cast, so a huge value cannot wrap, and thickness
    // stays at 1 or more, which keeps the outline radius from going negative.
    o.opacity = clamp_to(number_member(data, "opacity").value_or(0.35), 0.05, 1.0);
    o.text_size = static_cast<int>(clamp_to(whole_member(data, "text_size").value_or(136), 100LL, 200LL));
    o.thickness = static_cast<int>(clamp_to(whole_member(data, "text_thickness").value_or(1), 1LL, 6LL));
    std::string filename = text_member(data, "filename").value_or("");
    if (filename.empty()) filename = "watermarked-file";

    // Decoded only after the required fields have been checked, so an incomplete request does not
    // pay for it.
    DataUrlFile file = decode_data_url(body, *url, workspace);
    std::string lower = core::to_lower(filename);
    std::string stem = file_stem(sanitize_download_name(filename, "watermarked-file"));
    // Either sign is enough: a PDF type in the data URL's header or a .pdf name.
    if (core::contains(file.header, "application/pdf") || has_suffix(lower, ".pdf")) {
      auto out = workspace.new_file("watermarked.pdf");
      watermark_pdf(file.file, o, out, workspace);
      send_tool_download(handler, out, stem + "_watermarked.pdf", "application/pdf");
      return;
    }
    // The name alone decides the output format, not the uploaded data. A picture named "a.gif", or
    // one with no extension, comes back as PNG.
    std::string ext = has_suffix(lower, ".jpg") || has_suffix(lower, ".jpeg") ? "jpg"
                      : has_suffix(lower, ".webp")                         ? "webp"
                                                                         : "png";
    auto out = workspace.new_file("watermarked." + ext);
    watermark_image(file.file, o, out, ext);
    send_tool_download(handler, out, stem + "_watermarked." + ext,
                       ext == "jpg" ? "image/jpeg" : ext == "webp" ? "image/webp" : "image/png");
  });
}

}  // namespace tarnwell::tools

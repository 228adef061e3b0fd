/*
 * Builds the HTML of the tools catalogue and of the single tool pages, and answers the GET routes
 * that show them. Two static tables drive most of it: one lists the catalogue's categories and
 * cards, the other maps a route to the texts, form fields and scripts of a document tool. A
 * generator fills asset templates with such values, and tool_page wraps the result in the site
 * shell. The handlers pass a generator to web::send_page_or_error; the document tools share one
 * handler, which picks the table row by request path.
 */
#include "tools/tool_pages.h"

#include "tools/tool_frame.h"

#include <vector>

#include "core/assets.h"
#include "core/page_template.h"
#include "http/file_server_handler.h"
#include "web/icons.h"
#include "web/page_endpoints.h"
#include "web/page_shell.h"

namespace tarnwell::tools {

namespace {

using core::asset;
using core::attr;
using core::raw;
using core::render;
using core::text;

// Views only, so the text must outlive the card; the catalogue's string literals do. Rows are
// filled by position, and as the members share one type, swapping two of them still compiles.
struct ToolCard {
  std::string_view title, description, route, icon;
};

struct ToolCategory {
  std::string_view key, title, icon;
  std::vector<ToolCard> cards;
};

// Built on the first call and shared afterwards. The order here is the order on the page, and the
// first category is the one shown open. A document tool's route is also spelled out in doc_pages()
// and in its generate function, so the three must change together.
const std::vector<ToolCategory>& catalogue() {
  static const std::vector<ToolCategory> CATEGORIES = {
      {"image",
       "Image Tools",
       "image_rounded",
       {
           {"Image Converter", "Convert images to PNG, JPG, or WEBP quickly.", "/tools/image-converter", "image_rounded"},
           {"Add Watermark", "Add text watermark to image or PDF and download instantly.", "/tools/add-watermark",
            "code_rounded"},
           {"Remove Background", "Remove image background and download transparent PNG.", "/tools/remove-background",
            "image_rounded"},
           {"Image Resizer", "Resize image by width and height, then download.", "/tools/image-resizer", "image_rounded"},
           {"Image Crop", "Crop directly on the image by selecting area with mouse.", "/tools/image-crop",
            "crop_rounded"},
           {"Passport Photo Maker", "Create passport-size photo with live frame, zoom, and download.",
            "/tools/passport-photo-maker", "image_rounded"},
           {"Image Compressor", "Reduce image size with quality control.", "/tools/image-compressor", "archive_rounded"},
       }},
      {"video",
       "Video Tools",
       "archive_rounded",
       {
           {"Video Compressor", "Compress MP4 videos with selectable quality level.", "/tools/video-compressor",
            "archive_rounded"},
           {"Extract Audio from Video", "Extract and download audio track from video files.", "/tools/extract-audio",
            "audiotrack_rounded"},
           {"Blur Face / Object in Video", "Draw a rectangle on the preview to blur that area in the full video.",
            "/tools/video-blur", "crop_rounded"},
       }},
      {"documents",
       "PDF & Documents",
       "description_rounded",
       {
           {"Images to PDF (Advanced)", "Page size, margins, fit modes, and orientation for image PDFs.",
            "/tools/images-to-pdf", "description_rounded"},
           {"Merge PDF", "Combine multiple PDF files into a single document.", "/tools/merge-pdf", "description_rounded"},
           {"Split PDF", "Split a PDF into separate files by page range.", "/tools/split-pdf", "description_rounded"},
           {"Rotate PDF", "Rotate selected PDF pages to the correct orientation.", "/tools/rotate-pdf",
            "refresh_rounded"},
           {"PDF to Image", "Convert PDF pages into downloadable images.", "/tools/pdf-to-image", "image_rounded"},
           {"Word to PDF", "Convert Microsoft Word documents into PDF files.", "/tools/word-to-pdf",
            "description_rounded"},
           {"Excel to PDF", "Export spreadsheet files to PDF format quickly.", "/tools/excel-to-pdf",
            "description_rounded"},
           {"PowerPoint to PDF", "Convert presentation slides into a printable PDF.", "/tools/powerpoint-to-pdf",
            "description_rounded"},
       }},
      {"utility",
       "Utility Tools",
       "code_rounded",
       {
           {"Base64 Encode/Decode", "Encode text to Base64 and decode Base64 to text.", "/tools/base64", "code_rounded"},
           {"Unit Converter", "Convert storage, length, and weight units quickly.", "/tools/unit-converter",
            "refresh_rounded"},
       }},
  };
  return CATEGORIES;
}

const DocToolPage* doc_page_for(std::string_view path);

}  // namespace

// The page's own rules come last, so at equal specificity they override the common sheet.
std::string tool_styles(std::string_view own) {
  return std::string(asset("tools/common/tool.css")) + std::string(own);
}

// The common script comes first, so the page's own code can use what it defines as it runs.
std::string tool_script(std::string_view own) { return std::string(asset("tools/common/tool_common.js")) + std::string(own); }

std::string back_link() { return std::string(asset("tools/common/back_link.html")); }

// A tool page in the frame: the shell with "Tools" marked, the page's content.
std::string tool_page(const http::FileServerHandler& request, const ToolContext& tools, std::string_view title,
                      std::string content, std::string styles, std::string script) {
  web::ShellPage page;
  page.title = title;
  // The same key for each tool page, so the shell marks one navigation entry whichever tool is
  // open.
  page.nav_key = "tools";
  page.styles = styles;
  // Content and script are this call's own copies, so they can be given up here instead of being
  // copied again.
  page.content = std::move(content);
  page.script = std::move(script);
  return web::build_page(request, tools.uploads, page);
}

// Renders from the inside out: the cards of a category are joined into one string, which goes into
// the category's template, and the joined categories go into the page's template.
std::string generate_tools_page(const http::FileServerHandler& request, const ToolContext& tools) {
  std::string categories;
  // True for the first category only, which therefore starts open.
  bool first = true;
  for (const auto& category : catalogue()) {
    std::string cards;
    // The icon goes in as raw because it is SVG markup, while title and description are plain
    // text. Card icons are drawn at 20, category icons at 22.
    for (const auto& card : category.cards)
      cards += render(asset("tools/catalogue/card.html"),
                      {attr("href", std::string(card.route)), raw("icon", web::icon_svg(card.icon, 20)),
                       text("title", std::string(card.title)), text("description", std::string(card.description))});
    // The open class and the expanded attribute come from the same flag so that they agree: the
    // image category gets " open", "true" and a count of 7, the video category "", "false" and 3.
    // The count is taken from the table, so adding a card needs no other edit here.
    categories += render(asset("tools/catalogue/category.html"),
                         {text("open_class", first ? " open" : ""), attr("key", std::string(category.key)),
                          attr("expanded", first ? "true" : "false"), raw("icon", web::icon_svg(category.icon, 22)),
                          text("title", std::string(category.title)),
                          text("count", std::to_string(category.cards.size())), raw("cards", cards)});
    first = false;
  }
  // The catalogue brings its own sheet and script and leaves out the common tool ones, so it does
  // not go through tool_styles and tool_script.
  return tool_page(
      request, tools, "Tools", render(asset("tools/catalogue/catalogue.html"), {raw("categories", categories)}),
      std::string(asset("tools/catalogue/catalogue.css")), std::string(asset("tools/catalogue/catalogue.js")));
}

// One template serves all the document tools; what differs between them comes from the
// DocToolPage.
std::string generate_doc_tool_page(const http::FileServerHandler& request, const ToolContext& tools,
                                   const DocToolPage& page) {
  // One flag sets three values that must match: for merging, `multiple` gives "true", "Choose
  // files" and " multiple"; for splitting it gives "false", "Choose file" and nothing. The back
  // link and the extra fields are inserted as markup, so extra_fields must never carry request
  // data.
  std::string content = render(asset("tools/doc_tool/doc_tool.html"),
                               {
                                   text("title", std::string(page.title)),
                                   text("subtitle", std::string(page.subtitle)),
                                   attr("endpoint", std::string(page.endpoint)),
                                   attr("multiple", page.multiple ? "true" : "false"),
                                   raw("back_link", back_link()),
                                   text("choose_label", page.multiple ? "Choose files" : "Choose file"),
                                   attr("accept", std::string(page.accept)),
                                   raw("multiple_attr", page.multiple ? " multiple" : ""),
                                   raw("extra_fields", page.extra_fields),
                               });
  // The order matters: common script, then the tool's extra script, then doc_tool.js, so what the
  // extra script sets is in place when the shared code runs. The joined string is a temporary, but
  // it lives until tool_script has copied it.
  return tool_page(request, tools, page.title, std::move(content), tool_styles(page.extra_styles),
                   tool_script(page.extra_script + std::string(asset("tools/doc_tool/doc_tool.js"))));
}

namespace {

// Names both the extension and the MIME type; shared by the rows that take PDF input.
constexpr std::string_view PDF_ACCEPT = ".pdf,application/pdf";

// Routes and their pages, built once on first use, when the assets are copied into the rows. The
// rows are filled by position in the order of DocToolPage's members. Only merging supplies extra
// styles, and the rows that leave them out get the default empty string. The Office tools have
// neither extra fields nor an extra script.
const std::vector<std::pair<std::string_view, DocToolPage>>& doc_pages() {
  static const std::vector<std::pair<std::string_view, DocToolPage>> PAGES = {
      {"/tools/merge-pdf",
       {"Merge PDF", "Combine multiple PDF files into one", "/api/tools/merge-pdf", PDF_ACCEPT, true,
        std::string(asset("tools/doc_tool/merge_fields.html")), std::string(asset("tools/doc_tool/merge.js")),
        std::string(asset("tools/doc_tool/merge.css"))}},
      {"/tools/split-pdf",
       {"Split PDF", "Split PDF by page ranges", "/api/tools/split-pdf", PDF_ACCEPT, false,
        std::string(asset("tools/doc_tool/split_fields.html")), std::string(asset("tools/doc_tool/split.js"))}},
      {"/tools/rotate-pdf",
       {"Rotate PDF", "Rotate all or selected PDF pages", "/api/tools/rotate-pdf", PDF_ACCEPT, false,
        std::string(asset("tools/doc_tool/rotate_fields.html")), std::string(asset("tools/doc_tool/rotate.js"))}},
      {"/tools/pdf-to-image",
       {"PDF to Image", "Convert PDF pages to images", "/api/tools/pdf-to-image", PDF_ACCEPT, false,
        std::string(asset("tools/doc_tool/pdf_to_image_fields.html")),
        std::string(asset("tools/doc_tool/pdf_to_image.js"))}},
      {"/tools/word-to-pdf",
       {"Word to PDF", "Convert DOC/DOCX file to PDF", "/api/tools/word-to-pdf",
        ".doc,.docx,application/msword,application/vnd.openxmlformats-officedocument.wordprocessingml.document", false,
        "", ""}},
      {"/tools/excel-to-pdf",
       {"Excel to PDF", "Convert XLS/XLSX file to PDF", "/api/tools/excel-to-pdf",
        ".xls,.xlsx,application/vnd.ms-excel,application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", false,
        "", ""}},
      {"/tools/powerpoint-to-pdf",
       {"PowerPoint to PDF", "Convert PPT/PPTX file to PDF", "/api/tools/powerpoint-to-pdf",
        ".ppt,.pptx,application/vnd.ms-powerpoint,application/"
        "vnd.openxmlformats-officedocument.presentationml.presentation",
        false, "", ""}},
  };
  return PAGES;
}

// Compares the whole path exactly, so "/tools/merge-pdf/" finds nothing and gives nullptr. The
// result points into the static table, which is not changed after it is built, so callers may keep
// it without owning it.
const DocToolPage* doc_page_for(std::string_view path) {
  for (const auto& [route, page] : doc_pages())
    if (route == path) return &page;
  return nullptr;
}

// The route must be in doc_pages(), because the lookup's result is dereferenced unchecked. The
// generate functions below pass literals from the table, and handle_doc_tool_page tests the path
// first.
std::string doc_page(const http::FileServerHandler& request, const ToolContext& tools, std::string_view route) {
  return generate_doc_tool_page(request, tools, *doc_page_for(route));
}

}  // namespace

// This and the six functions after it fix the route themselves and do not look at the request's
// path, so each gives its page whatever URL was asked for.
std::string generate_merge_pdf_page(const http::FileServerHandler& r, const ToolContext& tools) {
  return doc_page(r, tools, "/tools/merge-pdf");
}
std::string generate_split_pdf_page(const http::FileServerHandler& r, const ToolContext& tools) {
  return doc_page(r, tools, "/tools/split-pdf");
}
std::string generate_rotate_pdf_page(const http::FileServerHandler& r, const ToolContext& tools) {
  return doc_page(r, tools, "/tools/rotate-pdf");
}
std::string generate_pdf_to_image_page(const http::FileServerHandler& r, const ToolContext& tools) {
  return doc_page(r, tools, "/tools/pdf-to-image");
}
std::string generate_word_to_pdf_page(const http::FileServerHandler& r, const ToolContext& tools) {
  return doc_page(r, tools, "/tools/word-to-pdf");
}
std::string generate_excel_to_pdf_page(const http::FileServerHandler& r, const ToolContext& tools) {
  return doc_page(r, tools, "/tools/excel-to-pdf");
}
std::string generate_powerpoint_to_pdf_page(const http::FileServerHandler& r, const ToolContext& tools) {
  return doc_page(r, tools, "/tools/powerpoint-to-pdf");
}

// Has its own template and script rather than a row in doc_pages(), so handle_doc_tool_page does
// not find its route. The empty string means the common tool sheet is used alone.
std::string generate_images_to_pdf_advanced_page(const http::FileServerHandler& request, const ToolContext& tools) {
  return tool_page(request, tools, "Images to PDF (Advanced)",
                   render(asset("tools/images_to_pdf/images_to_pdf.html"), {raw("back_link", back_link())}),
                   tool_styles(""), tool_script(asset("tools/images_to_pdf/images_to_pdf.js")));
}

// The back link is the only value the template receives; the rest of the page is fixed in the
// assets.
std::string generate_add_watermark_page(const http::FileServerHandler& request, const ToolContext& tools) {
  return tool_page(request, tools, "Add Watermark",
                   render(asset("tools/watermark/watermark.html"), {raw("back_link", back_link())}), tool_styles(""),
                   tool_script(asset("tools/watermark/watermark.js")));
}

std::string generate_remove_background_page(const http::FileServerHandler& request, const ToolContext& tools) {
  return tool_page(request, tools, "Remove Background",
                   render(asset("tools/remove_background/remove_background.html"), {raw("back_link", back_link())}),
                   tool_styles(""), tool_script(asset("tools/remove_background/remove_background.js")));
}

// The generator is passed uncalled, so the page is built inside send_page_or_error and not before
// it.
void handle_tools_page(http::FileServerHandler& handler, const ToolContext& tools) {
  web::send_page_or_error(handler, tools, generate_tools_page, "Tools");
}
void handle_images_to_pdf_page(http::FileServerHandler& handler, const ToolContext& tools) {
  // The name given here is shorter than the title the generator puts on the page, "Images to PDF
  // (Advanced)".
  web::send_page_or_error(handler, tools, generate_images_to_pdf_advanced_page, "Images to PDF");
}
void handle_add_watermark_page(http::FileServerHandler& handler, const ToolContext& tools) {
  web::send_page_or_error(handler, tools, generate_add_watermark_page, "Add Watermark");
}
void handle_remove_background_page(http::FileServerHandler& handler, const ToolContext& tools) {
  web::send_page_or_error(handler, tools, generate_remove_background_page, "Remove Background");
}

// Serves each route in doc_pages(), so a new document tool needs a row there but no handler of its
// own.
void handle_doc_tool_page(http::FileServerHandler& handler, const ToolContext& tools) {
  const DocToolPage* page = doc_page_for(handler.path());
  // Must come before the page is built: doc_page looks the path up again and dereferences the
  // result, and the title below is read through this pointer.
  if (!page) return handler.send_error(404, "File not found");
  // The lambda carries the tools along, as this form passes on only the request. It captures by
  // reference, which holds as long as it runs before this function returns.
  web::send_page_or_error(
      handler, [&](const http::FileServerHandler& request) { return doc_page(request, tools, request.path()); },
      page->title);
}

}  // namespace tarnwell::tools

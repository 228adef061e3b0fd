/*
 * Answers the PDF tool requests: joining files, cutting one into page ranges, turning pages and
 * drawing them as images. Each handler does its work inside run_tool, where bad input leaves as an
 * exception. It makes a workspace, parses the form into it, produces its result as files there and
 * sends one download, zipped when there are several. The workspace is declared first and so
 * outlives what is made from its files. The three tools that write PDFs copy pages from an opened
 * source into a new document, and the source must stay open until that document is written.
 */
#include "tools/pdf_tool_endpoints.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <charconv>
#include <set>

#include "core/text.h"
#include "http/file_server_handler.h"
#include "tools/page_ranges.h"
#include "tools/pdf_lib.h"
#include "tools/pdf_object_streams.h"
#include "tools/pdf_render.h"
#include "tools/tool_form.h"
#include "tools/tool_names.h"
#include "tools/tool_reply.h"
#include "tools/tool_workspace.h"
#include "tools/zip_writer.h"

namespace tarnwell::tools {

namespace {

// The size test must come first: with a text shorter than the suffix the subtraction would wrap
// round and substr would throw.
bool has_suffix(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Uploads past this count are left out of the merged document.
constexpr std::size_t MAX_MERGED_FILES = 100;

// The base of the output names: the stem of the upload's sanitised name.
std::string output_base(const FilePart& part) {
  return file_stem(sanitize_download_name(part.filename, "document.pdf"));
}

// Only the first upload under "file" is used. The result refers into the form, which must stay
// alive as long as it is used.
const FilePart& required_file(const ToolForm& form) {
  const auto& parts = form.file_parts("file");
  if (parts.empty()) throw bad_input("file field is required");
  return parts.front();
}

// Both ends are written even for a single page: 3..3 gives "3-3".
std::string range_text(const PageRange& r) { return std::to_string(r.first) + "-" + std::to_string(r.second); }

// A new document holding pages first..last (1-based) of `source`.
void write_page_range(QPDF& source, const PageRange& range, const std::filesystem::path& out) {
  auto document = new_pdf_document();
  QPDFPageDocumentHelper target(*document);
  auto pages = QPDFPageDocumentHelper(source).getAllPages();
  // Pages 3..5 are pages[2] to pages[4]. Nothing checks the range here, so it must have been
  // parsed against this document's page count. The `false` appends each page at the end instead of
  // putting it first.
  for (auto n = range.first; n <= range.second; ++n) target.addPage(pages[static_cast<std::size_t>(n - 1)], false);
  write_pdf_document(*document, out);
}

int rotation_of(QPDFObjectHandle page) {
  // A page dictionary without the key gives a null object, which passes neither test below and
  // counts as 0.
  QPDFObjectHandle rotate = page.getKey("/Rotate");
  if (rotate.isInteger()) return rotate.getIntValueAsInt();
  // Reached only by numbers that are not integers, such as 90.0, since isNumber holds for integers
  // too.
  if (rotate.isNumber()) return static_cast<int>(rotate.getNumericValue());
  return 0;
}

}  // namespace

void handle_merge_pdf_api(http::FileServerHandler& handler, const ToolContext& tools) {
  run_tool(handler, [&] {
    ToolWorkspace workspace(tools.settings.temp_root);
    ToolForm form = parse_tool_multipart_form(handler, workspace);
    const auto& parts = form.file_parts("files");
    if (parts.empty()) throw bad_input("files field is required");
    if (parts.size() < 2) throw bad_input("Please upload at least 2 PDF files");

    std::vector<std::unique_ptr<QPDF>> sources;  // open until the result is written
    // They are open together, so the library's parsing of all of them counts
    // against one document's tokens.
    std::size_t tokens_left = DOCUMENT_TOKENS;
    // Declared after the sources, so it is destroyed before the documents its pages came from.
    auto merged = new_pdf_document();
    QPDFPageDocumentHelper target(*merged);
    for (std::size_t i = 0; i < parts.size() && i < MAX_MERGED_FILES; ++i) {
      const auto& file = extract_field_bytes(parts[i]);
      sources.push_back(open_pdf_document(file, sanitize_download_name(parts[i].filename, "document.pdf"), &tokens_left));
      // Appending keeps the pages in the order of the uploads.
      for (auto& page : QPDFPageDocumentHelper(*sources.back()).getAllPages()) target.addPage(page, false);
    }
    auto out = workspace.new_file("merged.pdf");
    write_pdf_document(*merged, out);

    // The client's name is used for the download only; the file in the workspace keeps its fixed
    // name.
    std::string name = sanitize_download_name(form.first_value("output_name", "merged.pdf"), "merged.pdf");
    // Compared in lower case, so "Report.PDF" stays as it is while "report" becomes "report.pdf".
    if (!has_suffix(core::to_lower(name), ".pdf")) name += ".pdf";
    send_tool_download(handler, out, name, "application/pdf");
  });
}

void handle_split_pdf_api(http::FileServerHandler& handler, const ToolContext& tools) {
  run_tool(handler, [&] {
    ToolWorkspace workspace(tools.settings.temp_root);
    ToolForm form = parse_tool_multipart_form(handler, workspace);
    const FilePart& part = required_file(form);
    const auto& file = extract_field_bytes(part);
    std::string base = output_base(part);
    auto source = open_pdf_document(file, sanitize_download_name(part.filename, "document.pdf"));
    // The ranges are parsed against this count, which is what lets write_page_range index the
    // pages without a check.
    auto page_count = static_cast<std::int64_t>(QPDFPageDocumentHelper(*source).getAllPages().size());
    auto ranges = parse_page_ranges(page_count, form.first_value("ranges"));

    // A single range is sent as a plain PDF, without an archive around it.
    if (ranges.size() == 1) {
      auto out = workspace.new_file("part.pdf");
      write_page_range(*source, ranges[0], out);
      send_tool_download(handler, out, base + "_part_" + range_text(ranges[0]) + ".pdf", "application/pdf");
      return;
    }
    std::vector<ZipEntry> entries;
    for (std::size_t k = 0; k < ranges.size(); ++k) {
      // The archive is written after the loop from all these paths, so new_file has to give a
      // different one on each call with the same name.
      auto out = workspace.new_file("part.pdf");
      write_page_range(*source, ranges[k], out);
      // The running number keeps the entry names apart even if a range comes twice: "_part_1_1-2"
      // and "_part_2_1-2".
      entries.push_back({base + "_part_" + std::to_string(k + 1) + "_" + range_text(ranges[k]) + ".pdf", out});
    }
    auto archive = workspace.new_file("split.zip");
    write_zip_file(archive, entries);
    send_tool_download(handler, archive, base + "_split.zip", "application/zip");
  });
}

void handle_rotate_pdf_api(http::FileServerHandler& handler, const ToolContext& tools) {
  run_tool(handler, [&] {
    ToolWorkspace workspace(tools.settings.temp_root);
    ToolForm form = parse_tool_multipart_form(handler, workspace);
    const FilePart& part = required_file(form);

    std::string degrees_text(core::trim(form.first_value("degrees", "90")));
    std::string_view digits = degrees_text;
    // std::from_chars takes a minus sign but no plus, so "+90" is cut to "90" first.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    int degrees = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), degrees);
    // Each test catches another input: "" or "+" leaves no digits, "99999999999" does not fit an
    // int, and "90x" stops before its end. "-90" parses and is refused by the next check.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
      throw bad_input("degrees must be a whole number: " + degrees_text);
    if (degrees != 90 && degrees != 180 && degrees != 270) throw bad_input("degrees must be 90, 180, or 270");

    const auto& file = extract_field_bytes(part);
    auto source = open_pdf_document(file, sanitize_download_name(part.filename, "document.pdf"));
    auto pages = QPDFPageDocumentHelper(*source).getAllPages();
    // A set, so that a page named by overlapping ranges turns once: "1-3,2-4" selects pages 1 to
    // 4, with 2 and 3 not turned twice.
    std::set<std::int64_t> selected;
    for (auto [first, last] : parse_page_ranges(static_cast<std::int64_t>(pages.size()), form.first_value("pages")))
      for (auto n = first; n <= last; ++n) selected.insert(n);

    auto rotated = new_pdf_document();
    QPDFPageDocumentHelper target(*rotated);
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (selected.count(static_cast<std::int64_t>(i + 1))) {
        QPDFObjectHandle page = pages[i].getObjectHandle();
        // The turn is added to the angle the page already has: 90 and a turn of 180 give 270. The
        // handle changes the source's page in memory, so this must come before addPage copies it.
        page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotation_of(page) + degrees));
      }
      // Pages that were not selected are copied as well, so the result has every page in its old
      // place.
      target.addPage(pages[i], false);
    }
    auto out = workspace.new_file("rotated.pdf");
    write_pdf_document(*rotated, out);
    send_tool_download(handler, out, output_base(part) + "_rotated.pdf", "application/pdf");
  });
}

void handle_pdf_to_image_api(http::FileServerHandler& handler, const ToolContext& tools) {
  run_tool(handler, [&] {
    ToolWorkspace workspace(tools.settings.temp_root);
    ToolForm form = parse_tool_multipart_form(handler, workspace);
    const FilePart& part = required_file(form);
    const auto& file = extract_field_bytes(part);
    std::string format = core::to_lower(form.first_value("format", "png"));
    // Any other format, a misspelt one included, gives PNG.
    bool jpeg = format == "jpg" || format == "jpeg";
    std::string ext = jpeg ? "jpg" : "png";
    std::string base = output_base(part);

    auto images = render_pdf_to_images(file, jpeg ? ImageFormat::jpeg : ImageFormat::png, workspace,
                                       tools.settings.render_time_out);
    // A document without pages comes back as an empty list, not as an exception.
    if (images.empty()) throw bad_input("No pages found in PDF");
    if (images.size() == 1) {
      // The only image of a document is that of page 1, so the number in the name is fixed.
      send_tool_download(handler, images[0].file, base + "_page_1." + ext, jpeg ? "image/jpeg" : "image/png");
      return;
    }
    std::vector<ZipEntry> entries;
    for (const auto& image : images)
      entries.push_back({base + "_page_" + std::to_string(image.page) + "." + ext, image.file});
    auto archive = workspace.new_file("images.zip");
    write_zip_file(archive, entries);
    send_tool_download(handler, archive, base + "_images.zip", "application/zip");
  });
}

// The path is compared whole, and whatever matches none of the first three goes to the image tool,
// so the route must send only the four known paths here.
void handle_pdf_tool_api(http::FileServerHandler& handler, const ToolContext& tools) {
  const auto& target = handler.raw_path();
  if (target == "/api/tools/merge-pdf") return handle_merge_pdf_api(handler, tools);
  if (target == "/api/tools/split-pdf") return handle_split_pdf_api(handler, tools);
  if (target == "/api/tools/rotate-pdf") return handle_rotate_pdf_api(handler, tools);
  handle_pdf_to_image_api(handler, tools);
}

}  // namespace tarnwell::tools

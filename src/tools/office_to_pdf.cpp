/*
 * Converts an uploaded Word, Excel or PowerPoint file to PDF by running LibreOffice as a child
 * process, then sends the PDF as a download. The handler takes the expected kind from the request
 * path, puts the upload into a workspace and gives the conversion its input, output folder and
 * profile folder there. The conversion reports its failures in the returned struct instead of
 * throwing for them, and the handler decides what the client is told.
 */
#include "tools/office_to_pdf.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/text.h"
#include "http/file_server_handler.h"
#include "tools/child_process.h"
#include "tools/tool_form.h"
#include "tools/tool_names.h"
#include "tools/tool_reply.h"
#include "tools/tool_workspace.h"

namespace tarnwell::tools {

namespace fs = std::filesystem;

namespace {

// The extensions are lower case and include the dot, because the handler compares them with a
// lower-cased extension that still has its dot.
struct OfficeKind {
  std::string_view endpoint, kind, ext_a, ext_b;
};

constexpr OfficeKind KINDS[] = {
    {"/api/tools/word-to-pdf", "word", ".doc", ".docx"},
    {"/api/tools/excel-to-pdf", "excel", ".xls", ".xlsx"},
    {"/api/tools/powerpoint-to-pdf", "powerpoint", ".ppt", ".pptx"},
};

// Walks PATH from left to right and returns the first regular file that this process may execute.
// An unset PATH or no match gives an empty path.
fs::path on_search_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view rest = path;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;  // never the current folder
    fs::path candidate = fs::path(dir) / name;
    // With an error code, a missing or unreadable folder counts as no match instead of throwing
    // and ending the search.
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// A folder as a file:// URL, each byte outside letters, digits and "-._~/"
// percent-encoded.
std::string file_url(const fs::path& dir) { return "file://" + encode_download_name(fs::absolute(dir).string()); }

std::string seconds_text(std::chrono::milliseconds time) {
  auto ms = time.count();
  // 20000 ms reads "20 seconds", while 1500 ms stays "1500 ms" so that nothing is rounded away.
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
  return std::to_string(ms) + " ms";
}

}  // namespace

fs::path find_libreoffice() {
  for (const char* name : {"soffice", "libreoffice"})
    if (fs::path found = on_search_path(name); !found.empty()) return found;
#ifdef _WIN32
  for (const char* path : {"C:\\Program Files\\LibreOffice\\program\\soffice.exe",
                           "C:\\Program Files (x86)\\LibreOffice\\program\\soffice.exe"}) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return path;
  }
#endif
  return {};
}

OfficeConversion convert_office_with_libreoffice(const fs::path& input, const fs::path& out_dir,
                                                 const fs::path& profile_dir, std::chrono::milliseconds time_out) {
  OfficeConversion conversion;
  // LibreOffice names its output after the input's stem, so "input.docx" is expected as
  // "input.pdf". The path is set before anything can fail, since the handler looks at it even
  // after an error.
  conversion.pdf = out_dir / (file_stem(input.filename().string()) + ".pdf");
  fs::path program = find_libreoffice();
  if (program.empty()) {
    conversion.error = "LibreOffice پیدا نشد";
    return conversion;
  }
  // A profile of its own: runs at the same time never share one, and a killed
  // run leaves no lock in the user's profile.
  std::vector<std::string> argv{program.string(), "-env:UserInstallation=" + file_url(profile_dir), "--headless",
                                "--convert-to", "pdf", "--outdir", out_dir.string(), input.string()};
  ChildResult result;
  {
    // The inner scope gives the slot back as soon as the child has ended, before its result is
    // examined.
    ChildSlot slot(heavy_child_slots());
    result = run_child(argv, time_out);
  }
  // The time-out is tested first so that it is reported as such and not as a bad exit status. A
  // zero exit status alone is not enough: the PDF must also exist.
  if (result.timed_out) {
    conversion.error = "LibreOffice timed out after " + seconds_text(time_out);
  } else if (result.exit_status != 0) {
    std::string text(core::trim(result.err));
    if (text.empty()) text = core::trim(result.out);
    conversion.error = text.empty() ? "LibreOffice conversion failed" : text;
  } else if (std::error_code ec; !fs::is_regular_file(conversion.pdf, ec)) {
    conversion.error = "Output PDF not generated";
  }
  return conversion;
}

void handle_office_to_pdf_api(http::FileServerHandler& handler, const ToolContext& tools) {
  // Starting from the first entry means that a path matching none of the three is handled as Word.
  const OfficeKind* kind = &KINDS[0];
  for (const auto& k : KINDS)
    if (handler.raw_path() == k.endpoint) kind = &k;
  run_tool(handler, [&] {
    ToolWorkspace workspace(tools.settings.temp_root, "tarnwell_office_");
    ToolForm form = parse_tool_multipart_form(handler, workspace);
    const auto& parts = form.file_parts("file");
    if (parts.empty()) throw bad_input("file field is required");
    const FilePart& part = parts.front();
    std::string trimmed(core::trim(part.filename));
    // What follows the stem is the extension: "Report.DOCX" gives ".docx".
    std::string ext = core::to_lower(std::string_view(trimmed).substr(file_stem(trimmed).size()));
    if (ext != kind->ext_a && ext != kind->ext_b) throw bad_input("Invalid file type for " + std::string(kind->kind));

    // The upload takes a fixed name with its extension: the sanitised name
    // may be longer than a file name can be.
    const fs::path& spooled = extract_field_bytes(part);
    fs::path input = workspace.path() / ("input" + ext);
    // A rename moves the upload without copying it, but works only while both paths are on the
    // same file system.
    fs::rename(spooled, input);
    fs::path profile = workspace.path() / "profile";
    fs::create_directory(profile);

    OfficeConversion conversion =
        convert_office_with_libreoffice(input, workspace.path(), profile, tools.settings.office_time_out);
    std::error_code ec;
    // A run that reported a failure but left the PDF counts as done.
    if (!conversion.error.empty() && !fs::is_regular_file(conversion.pdf, ec))
      throw bad_input("Conversion failed. LibreOffice یا Microsoft Office در دسترس نیست. جزئیات: " + conversion.error);
    // The download is named after the client's file, not the fixed "input": "report.docx" comes
    // back as "report.pdf".
    std::string name = file_stem(sanitize_download_name(part.filename, "converted")) + ".pdf";
    send_tool_download(handler, conversion.pdf, name, "application/pdf");
  });
}

}  // namespace tarnwell::tools

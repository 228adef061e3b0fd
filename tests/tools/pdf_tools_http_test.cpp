// The PDF tools through the real server: merge, split, rotate and rendering,
// their bad input, and that nothing stays behind in the working folders.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "http/content_disposition.h"
#include "tools/child_process.h"
#include "support/heap_peak.h"
#include "tools/pdf_bomb_fixtures.h"
#include "tools/pdf_lib.h"
#include "tools/pdf_object_streams.h"
#include "tools/pdf_render.h"
#include "tools/render_watch.h"
#include "tools/tool_fixtures.h"
#include "tools/tool_reply.h"

namespace tarnwell::tools {
namespace {

using namespace fixtures;
using nlohmann::json;
using testing::Response;

// Posts forms to a ToolServer and opens the returned bytes again with read_pdf, read_zip and
// read_image, so page order, rotation and size are judged from the documents themselves and not
// just from the status. The fixture gives every TEST_F a server and working folder of its own, and
// its TearDown adds two checks after the test body. The helpers below it build awkward inputs in
// memory: locked, without pages, packed into object streams, or with a damaged cross-reference.
// The two PdfObjectStreams tests leave the server out and call open_pdf_document directly, to
// measure its memory use and to tell its own refusals from the library's errors.
struct PdfTools : ::testing::Test {
  ToolServer tools;

  // Runs after a test body even when an ASSERT ended it early, so a request that failed halfway is
  // still checked for leftovers. Both checks are EXPECT, so the second is made when the first
  // fails.
  void TearDown() override {
    EXPECT_EQ(entries_under(tools.work.path()), 0u) << "working folders left behind";
    // A crash or hang caused by the last request of a test would show up in no reply of that test;
    // one more request brings it to light.
    EXPECT_EQ(tools.server.get("/api/check-auth").status, 200) << "the server stopped serving";
  }

  // Hides the fixture function of the same name inside the tests, so the call in its body must
  // stay qualified: without the namespace it would call itself without end.
  void expect_error(const Response& r, int status, const std::string& message) {
    fixtures::expect_error(r, status, message);
    EXPECT_FALSE(r.has_header("Content-Length"));
  }

  // Returns void because ASSERT_EQ needs that. A failed ASSERT leaves this helper but not the
  // calling test, which goes on to read the body.
  void expect_download(const Response& r, const std::string& type, const std::string& name) {
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-type"), type);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    // The expected header is built with the server's own function, so callers pass the plain file
    // name, Arabic letters included, and need not spell out how it is encoded.
    EXPECT_EQ(r.header("Content-Disposition"), http::attachment_disposition(name));
  }
};

// Two pages behind a non-empty user password, so opening the result without a password fails. The
// bytes go through a file in a temporary folder and are read back before that folder goes out of
// scope.
std::string encrypted_pdf() {
  QPDF pdf;
  // QPDF reads from this buffer while it works and makes no copy, so the string has to stay alive
  // until the writer is done.
  std::string plain = make_pdf(2);
  pdf.processMemoryFile("plain.pdf", plain.data(), plain.size());
  testing::TempDir dir;
  auto out = (dir.path() / "locked.pdf").string();
  QPDFWriter w(pdf, out.c_str());
  // The first argument is the user password, the second the owner password. The flags after them
  // grant every permission, so the password alone is what stops a reader.
  w.setR6EncryptionParameters("secret", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
  w.write();
  std::ifstream in(out, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A well-formed document with no page in it. It gets past parsing, so the tools' own answers to
// having nothing to select or render can be tested.
std::string empty_pdf() {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFWriter w(pdf);
  // The memory target has to be chosen before write(), and the buffer can be fetched only after
  // it.
  w.setOutputMemory();
  w.write();
  auto buffer = w.getBufferSharedPointer();
  // Built from pointer and length, since PDF bytes may contain zeros that would end a C string
  // early.
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// The same pages, their objects packed into object streams; encrypted with
// an empty user password when `owner` is given.
std::string with_object_streams(const std::string& plain, const char* owner = nullptr) {
  QPDF pdf;
  // The caller's string is read in place, so it must outlive the write() below; as a reference
  // parameter it does.
  pdf.processMemoryFile("plain.pdf", plain.data(), plain.size());
  QPDFWriter w(pdf);
  w.setOutputMemory();
  // The pages drawn by make_pdf are plain objects. This mode makes the writer create object
  // streams even though the source has none.
  w.setObjectStreamMode(qpdf_o_generate);
  // With an empty user password the library opens the file without being given one, unlike the
  // result of encrypted_pdf(), while the objects are still encrypted on disk.
  if (owner) w.setR6EncryptionParameters("", owner, true, true, true, true, true, true, qpdf_r3p_full, true);
  w.write();
  auto buffer = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Object 2 lists itself among its own /Kids, so a walk of the page tree that does not remember
// visited nodes would never finish. There is no cross-reference table either, so a reader has to
// find the objects by scanning.
const char* const CYCLIC_PDF =
    "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >> endobj\n"
    "trailer << /Root 1 0 R >>\n%%EOF\n";

TEST_F(PdfTools, MergeJoinsPagesInOrderUnderTheRequestedName) {
  // Each page has a width of its own, 100 to 102 in the first file and 200 to 201 in the second,
  // so the widths alone prove the order of files and pages.
  auto r = tools.post_form("/api/tools/merge-pdf", {file("files", "a.pdf", make_pdf({{100, 100}, {101, 100}, {102, 100}})),
                                                    file("files", "b.pdf", make_pdf({{200, 200}, {201, 200}})),
                                                    field("output_name", "joined")});
  expect_download(r, "application/pdf", "joined.pdf");
  auto pages = read_pdf(r.body);
  // ASSERT, because the loop and the lines after it index five pages.
  ASSERT_EQ(pages.size(), 5u);
  const double widths[] = {100, 101, 102, 200, 201};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pages[i].width, widths[i]);
  // Page numbers restart in each source file, so the fourth page of the result is the first of
  // b.pdf and still reads "Page 1".
  EXPECT_NE(pages[3].content.find("(Page 1)"), std::string::npos);

  struct Case {
    std::string name, expected;
  };
  // A name that is empty or blank falls back to merged.pdf. The extension is recognised in either
  // case, so REPORT.PDF gets no second one, and a slash becomes an underscore, so "a/b" gives
  // a_b.pdf.
  const Case names[] = {{"", "merged.pdf"}, {"   ", "merged.pdf"}, {"REPORT.PDF", "REPORT.PDF"},
                        {"a/b", "a_b.pdf"}, {"دفتر", "دفتر.pdf"},  {"x y.pdf", "x y.pdf"}};
  for (const auto& c : names) {
    auto named = tools.post_form("/api/tools/merge-pdf", {file("files", "a.pdf", make_pdf(1)),
                                                          file("files", "b.pdf", make_pdf(1)), field("output_name", c.name)});
    expect_download(named, "application/pdf", c.expected);
  }
}

TEST_F(PdfTools, MergeTakesTheFirstHundredFiles) {
  std::string one = make_pdf(1);
  std::vector<Part> parts;
  // One page in each file makes the page count of the result equal to the number of files used:
  // 101 go in, 100 pages come out, and the surplus file is dropped without an error.
  for (int i = 0; i < 101; ++i) parts.push_back(file("files", "p" + std::to_string(i) + ".pdf", one));
  auto r = tools.post_form("/api/tools/merge-pdf", parts);
  expect_download(r, "application/pdf", "merged.pdf");
  EXPECT_EQ(read_pdf(r.body).size(), 100u);
}

TEST_F(PdfTools, SplitAnswersOneFileOrAZipByRanges) {
  std::string book = make_pdf(10);
  // Three ranges give three documents, which have to travel in a ZIP. A single range, tested
  // further down, is answered with the bare PDF.
  auto zip = tools.post_form("/api/tools/split-pdf", {file("file", "book.pdf", book), field("ranges", "1-3,5,8-10")});
  expect_download(zip, "application/zip", "book_split.zip");
  auto entries = read_zip(zip.body);
  ASSERT_EQ(entries.size(), 3u);
  // Entry names carry the position of the range and then its first and last page. A lone page is
  // written as a range too, so "5" becomes 5-5.
  EXPECT_EQ(entries[0].first, "book_part_1_1-3.pdf");
  EXPECT_EQ(entries[1].first, "book_part_2_5-5.pdf");
  EXPECT_EQ(entries[2].first, "book_part_3_8-10.pdf");
  EXPECT_EQ(read_pdf(entries[0].second).size(), 3u);
  EXPECT_NE(read_pdf(entries[1].second)[0].content.find("(Page 5)"), std::string::npos);

  struct Case {
    std::string filename, ranges, name;
    std::size_t pages;
  };
  // A range past the end is cut to the last page: 9-20 of ten pages becomes 9-10, two pages.
  // Without ranges the whole document is one part. An upload with no name is called document, and
  // in "../x:y.pdf" the slash and colon become underscores while the dots stay.
  const Case singles[] = {{"book.pdf", "2-4", "book_part_2-4.pdf", 3},
                          {"book.pdf", "9-20", "book_part_9-10.pdf", 2},
                          {"book.pdf", "", "book_part_1-10.pdf", 10},
                          {"", "1", "document_part_1-1.pdf", 1},
                          {"../x:y.pdf", "1", ".._x_y_part_1-1.pdf", 1}};
  for (const auto& c : singles) {
    std::vector<Part> parts = {file("file", c.filename, book)};
    // For the empty case the field is left out of the form altogether, which is what a client that
    // sends no ranges does.
    if (!c.ranges.empty()) parts.push_back(field("ranges", c.ranges));
    auto r = tools.post_form("/api/tools/split-pdf", parts);
    expect_download(r, "application/pdf", c.name);
    EXPECT_EQ(read_pdf(r.body).size(), c.pages);
  }
  // Repeated ranges are not joined: "2,2" asks for page 2 twice and gets two entries.
  auto twice = tools.post_form("/api/tools/split-pdf", {file("file", "b.pdf", book), field("ranges", "2,2")});
  EXPECT_EQ(read_zip(twice.body).size(), 2u);
}

TEST_F(PdfTools, RotateAddsToEachSelectedPageOnce) {
  // Page 2 is selected by both "1-2" and "2". It must end at 90 and not 180, and page 3, selected
  // by neither, stays at 0.
  auto r = tools.post_form("/api/tools/rotate-pdf",
                           {file("file", "scan.pdf", make_pdf(3)), field("degrees", "90"), field("pages", "1-2,2")});
  expect_download(r, "application/pdf", "scan_rotated.pdf");
  auto pages = read_pdf(r.body);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].rotate, 90);
  EXPECT_EQ(pages[1].rotate, 90);
  EXPECT_EQ(pages[2].rotate, 0);

  // The turn is added to the rotation the page already has, and the sum is stored as it is: 90 +
  // 270 reads back as 360, not 0.
  auto again = tools.post_form("/api/tools/rotate-pdf", {file("file", "turned.pdf", make_pdf({{612, 792}}, 90)),
                                                         field("degrees", "270")});
  EXPECT_EQ(read_pdf(again.body)[0].rotate, 360);
  // With neither degrees nor pages in the form, every page is turned by 90.
  auto fallback = tools.post_form("/api/tools/rotate-pdf", {file("file", "x.pdf", make_pdf(2))});
  for (const auto& page : read_pdf(fallback.body)) EXPECT_EQ(page.rotate, 90);
}

TEST_F(PdfTools, RenderingGivesLetterPagesAt144PixelsPerInch) {
  auto png = tools.post_form("/api/tools/pdf-to-image", {file("file", "letter.pdf", make_pdf(1))});
  expect_download(png, "image/png", "letter_page_1.png");
  Pixels image = read_image(png.body);
  // A PDF point is 1/72 inch, so 144 pixels per inch doubles each side: 612 x 792 points become
  // 1224 x 1584 pixels.
  EXPECT_EQ(image.width, 1224);
  EXPECT_EQ(image.height, 1584);
  // Three bands mean the image has no alpha channel, so the page background must be painted; the
  // top right pixel, column 1223 of row 0, has to be white.
  EXPECT_EQ(image.bands, 3);
  const unsigned char* corner = image.at(1223, 0);
  EXPECT_EQ(std::vector<int>(corner, corner + 3), std::vector<int>({255, 255, 255}));

  // Two pages make the answer a ZIP. The format is sent in capitals to show that its case does not
  // matter, and the entries still end in .jpg.
  auto jpeg = tools.post_form("/api/tools/pdf-to-image",
                              {file("file", "two.pdf", make_pdf({{612, 792}, {300, 200}})), field("format", "JPG")});
  expect_download(jpeg, "application/zip", "two_images.zip");
  auto entries = read_zip(jpeg.body);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "two_page_1.jpg");
  EXPECT_EQ(entries[1].first, "two_page_2.jpg");
  // Every JPEG file starts with these three bytes, so the entry is a JPEG by content and not just
  // by name. Its page is 300 points wide, hence the 600 pixels below.
  EXPECT_EQ(entries[1].second.substr(0, 3), "\xFF\xD8\xFF");
  EXPECT_EQ(read_image(entries[1].second).width, 600);

  // A format that is unknown or empty falls back to PNG instead of failing, and "jpegx" shows that
  // merely beginning like a known format is not enough.
  for (std::string format : {"gif", "", "jpegx"}) {
    auto other = tools.post_form("/api/tools/pdf-to-image", {file("file", "o.pdf", make_pdf(1)), field("format", format)});
    expect_download(other, "image/png", "o_page_1.png");
  }
}

TEST_F(PdfTools, BadFormsGetTheirMessages) {
  std::string pdf = make_pdf(2);
  struct Case {
    std::string target;
    std::vector<Part> parts;
    int status;
    std::string message;
  };
  // Some rows fix an order of checks: with an empty file and degrees 45 the complaint is about the
  // degrees, so they are checked first. Text fields named files do not count as files. Page 5 of a
  // two-page document selects nothing, which is an error, while 0-2 is an invalid range. The huge
  // page doubles from 14400 to 28800 pixels a side, about 829 megapixels, and is refused for its
  // size.
  const Case cases[] = {
      {"/api/tools/merge-pdf", {file("file", "a.pdf", pdf)}, 400, "files field is required"},
      {"/api/tools/merge-pdf", {file("files", "a.pdf", pdf)}, 400, "Please upload at least 2 PDF files"},
      {"/api/tools/merge-pdf", {file("files", "a.pdf", pdf), file("files", "b.pdf", "")}, 400, "Uploaded file is empty"},
      {"/api/tools/merge-pdf", {field("files", "a"), field("files", "b")}, 400, "files field is required"},
      {"/api/tools/split-pdf", {file("files", "a.pdf", pdf)}, 400, "file field is required"},
      {"/api/tools/split-pdf", {file("file", "a.pdf", "")}, 400, "Uploaded file is empty"},
      {"/api/tools/split-pdf", {file("file", "a.pdf", pdf), field("ranges", "0-2")}, 400, "Invalid page range: 0-2"},
      {"/api/tools/split-pdf", {file("file", "a.pdf", pdf), field("ranges", "5")}, 400, "No valid pages selected"},
      {"/api/tools/split-pdf", {file("file", "a.pdf", pdf), field("ranges", "--")}, 400, "Invalid page number: -"},
      {"/api/tools/rotate-pdf", {file("file", "a.pdf", ""), field("degrees", "45")}, 400, "degrees must be 90, 180, or 270"},
      {"/api/tools/rotate-pdf", {file("file", "a.pdf", pdf), field("degrees", "abc")}, 400, "degrees must be a whole number: abc"},
      {"/api/tools/rotate-pdf", {field("degrees", "90")}, 400, "file field is required"},
      {"/api/tools/pdf-to-image", {}, 400, "file field is required"},
      {"/api/tools/pdf-to-image", {file("file", "empty.pdf", empty_pdf())}, 400, "No pages found in PDF"},
      {"/api/tools/split-pdf", {file("file", "empty.pdf", empty_pdf())}, 400, "No valid pages selected"},
      {"/api/tools/pdf-to-image", {file("file", "huge.pdf", make_pdf({{14400, 14400}}))}, 400,
       "Page 1 is too large to render: 28800 x 28800 pixels (more than 100 megapixels)"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message; many rows share a target, so the expected message is
    // added to it.
    SCOPED_TRACE(c.target + " " + c.message);
    expect_error(tools.post_form(c.target, c.parts), c.status, c.message);
  }
}

TEST_F(PdfTools, BodiesThatAreNoToolFormAreRefused) {
  // The header is correct and the body empty, so this reaches the check for missing content and
  // not the one for the content type.
  expect_error(tools.server.post("/api/tools/split-pdf", "",
                                 {{"Content-Type", std::string("multipart/form-data; boundary=") + BOUNDARY}}),
               400, "No file content provided");
  expect_error(tools.server.post("/api/tools/split-pdf", "{}", {{"Content-Type", "application/json"}}), 400,
               "Expected a multipart/form-data body");
  // An opening boundary followed by a line that is no part header. Just the start of the message
  // is compared below, as the rest describes the parsing error; rfind with position 0 tests for a
  // prefix.
  auto broken = tools.server.post("/api/tools/split-pdf", std::string("--") + BOUNDARY + "\r\nnonsense",
                                  {{"Content-Type", std::string("multipart/form-data; boundary=") + BOUNDARY}});
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(json::parse(broken.body)["error"].get<std::string>().rfind("Invalid form data: ", 0), 0u) << broken.body;
  // A tool path with a query string is no tool request.
  EXPECT_EQ(tools.server.post("/api/tools/split-pdf?x=1", "x").status, 404);
}

TEST_F(PdfTools, DocumentsTheLibrariesCannotReadAnswerTheirMessage) {
  std::string pdf = make_pdf(3);
  struct Case {
    std::string label, bytes, needle;
  };
  // The first two rows expect the error to name the uploaded file, the third to give the password
  // as the reason.
  const Case cases[] = {
      {"not a PDF", "just some text, no PDF at all", "just.pdf"},
      {"truncated", pdf.substr(0, 20), "just.pdf"},
      {"protected by a password", encrypted_pdf(), "invalid password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Neither ranges nor degrees are sent. Both tools have defaults for them, so the document
    // itself is the one thing that can fail.
    for (std::string target : {"/api/tools/split-pdf", "/api/tools/rotate-pdf"}) {
      auto r = tools.post_form(target, {file("file", "just.pdf", c.bytes)});
      EXPECT_EQ(r.status, 500) << r.body;
      EXPECT_NE(json::parse(r.body)["error"].get<std::string>().find(c.needle), std::string::npos) << r.body;
    }
    // The unreadable file comes second, so the merge fails after a good first file and must still
    // leave no folder behind.
    auto merged = tools.post_form("/api/tools/merge-pdf", {file("files", "a.pdf", pdf), file("files", "just.pdf", c.bytes)});
    EXPECT_EQ(merged.status, 500) << merged.body;
    auto rendered = tools.post_form("/api/tools/pdf-to-image", {file("file", "just.pdf", c.bytes)});
    // Rendering answers 400 where the other tools answer 500 for the same bytes, and its message
    // speaks of the rasteriser.
    EXPECT_EQ(rendered.status, 400) << rendered.body;
    EXPECT_NE(rendered.body.find("PDF rasteriser"), std::string::npos) << rendered.body;
  }
}

TEST_F(PdfTools, ACyclicPageTreeNeverTakesTheServerDown) {
  for (std::string target : {"/api/tools/split-pdf", "/api/tools/rotate-pdf", "/api/tools/pdf-to-image"}) {
    auto r = tools.post_form(target, {file("file", "loop.pdf", CYCLIC_PDF)});
    SCOPED_TRACE(target + " " + std::to_string(r.status) + " " + r.body.substr(0, 200));
    // Whether the file is repaired or rejected is left open; what counts is that an answer
    // arrives. A reply other than 200 must still be JSON with an error, as clients expect.
    EXPECT_TRUE(r.status == 200 || r.status == 400 || r.status == 500);
    if (r.status != 200) {
      EXPECT_TRUE(json::parse(r.body).contains("error"));
    }
  }
}

// An object stream is decoded whole when an object in it is read: one that
// inflates too far is refused before that, by every tool that reads the
// document; documents whose object streams fit are read as before.
TEST_F(PdfTools, ObjectStreamsThatInflateTooFarAreRefused) {
  const std::string bomb = object_stream_bomb_pdf();
  // Under 200 KiB as uploaded, so the refusals below come from what the streams inflate to and not
  // from the size of the upload.
  ASSERT_LT(bomb.size(), 200u << 10);
  ASSERT_LT(xref_stream_bomb_pdf().size(), 200u << 10);
  struct Case {
    std::string target;
    std::vector<Part> parts;
  };
  // The merge puts the bomb behind an ordinary file, and the last row hides the inflating data in
  // the cross-reference stream, which is needed before any object can be found.
  const Case cases[] = {
      {"/api/tools/split-pdf", {file("file", "bomb.pdf", bomb)}},
      {"/api/tools/rotate-pdf", {file("file", "bomb.pdf", bomb), field("degrees", "180")}},
      {"/api/tools/merge-pdf", {file("files", "a.pdf", make_pdf(1)), file("files", "bomb.pdf", bomb)}},
      {"/api/tools/split-pdf", {file("file", "xref.pdf", xref_stream_bomb_pdf())}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    expect_error(tools.post_form(c.target, c.parts), PDF_PROCESS_REFUSED_STATUS, PDF_NEEDS_TOO_MUCH_MEMORY_TO_PROCESS);
  }
  // The watermark tool takes the document as a data URL inside JSON instead of a form, and has to
  // give the same refusal.
  json marked = {{"file_data_url", data_url("application/pdf", bomb)}, {"filename", "bomb.pdf"}, {"watermark_text", "Mark"}};
  expect_error(tools.post_json("/api/tools/add-watermark", marked.dump()), PDF_PROCESS_REFUSED_STATUS,
               PDF_NEEDS_TOO_MUCH_MEMORY_TO_PROCESS);

  const std::string packed = with_object_streams(make_pdf({{100, 100}, {200, 100}, {300, 100}}));
  // Makes sure the writer really packed the objects; without this the checks on packed files could
  // pass on a plain one and prove nothing.
  ASSERT_NE(packed.find("/ObjStm"), std::string::npos);
  // Built like the bomb but with a size of just 1 << 20. Rotate and merge accept it below, so it
  // is the amount that gets refused and not the shape.
  const std::string small = make_object_stream_bomb_pdf(std::size_t{1} << 20, BombIn::object_stream);
  for (BombIn where : {BombIn::object_stream, BombIn::xref_stream}) {
    // Ten thousand objects are accepted in either place, while the memory test further down
    // expects a refusal at 1 << 20 and 1 << 21.
    auto many = tools.post_form("/api/tools/split-pdf", {file("file", "many.pdf", make_many_objects_pdf(10000, where))});
    expect_download(many, "application/pdf", "many_part_1-1.pdf");
  }
  // A plain file of many tokens is read, one past the document's tokens
  // refused.
  auto plain = tools.post_form("/api/tools/split-pdf",
                               {file("file", "plain.pdf", make_plain_tokens_pdf(100000, PlainTokens::in_one_object))});
  expect_download(plain, "application/pdf", "plain_part_1-1.pdf");
  expect_error(tools.post_form("/api/tools/rotate-pdf",
                               {file("file", "plain.pdf", make_plain_tokens_pdf(DOCUMENT_TOKENS, PlainTokens::in_one_object))}),
               PDF_PROCESS_REFUSED_STATUS, PDF_NEEDS_TOO_MUCH_MEMORY_TO_PROCESS);
  // The files of a merge are open together: their tokens count together.
  const std::string most = make_plain_tokens_pdf(DOCUMENT_TOKENS * 6 / 10, PlainTokens::unreferenced);
  // The large file has about 60 % of the allowed tokens and passes beside a small one. Two of them
  // come to 120 %, so the merge below is refused although each file alone would fit.
  expect_download(tools.post_form("/api/tools/merge-pdf", {file("files", "a.pdf", most), file("files", "b.pdf", make_pdf(1))}),
                  "application/pdf", "merged.pdf");
  expect_error(tools.post_form("/api/tools/merge-pdf", {file("files", "a.pdf", most), file("files", "b.pdf", most)}),
               PDF_PROCESS_REFUSED_STATUS, PDF_NEEDS_TOO_MUCH_MEMORY_TO_PROCESS);
  auto kept = tools.post_form("/api/tools/split-pdf",
                              {file("file", "kept.pdf", make_length_in_object_stream_pdf(std::size_t{1} << 20))});
  expect_download(kept, "application/pdf", "kept_part_1-1.pdf");
  // Finding the text shows that the page's content survived the split, and not just that the file
  // could be opened.
  EXPECT_NE(read_pdf(kept.body)[0].content.find("(Hello)"), std::string::npos);
  auto split = tools.post_form("/api/tools/split-pdf", {file("file", "packed.pdf", packed), field("ranges", "2-3")});
  expect_download(split, "application/pdf", "packed_part_2-3.pdf");
  auto pages = read_pdf(split.body);
  ASSERT_EQ(pages.size(), 2u);
  // The result starts at page 2 of the source, so its first page has the width 200 and its second
  // reads "Page 3".
  EXPECT_EQ(pages[0].width, 200);
  EXPECT_NE(pages[1].content.find("(Page 3)"), std::string::npos);
  const std::string locked = with_object_streams(make_pdf(3), "owner");
  // Guards the setup: the split that follows must work on a file that is really encrypted,
  // although no password is sent.
  ASSERT_NE(locked.find("/Encrypt"), std::string::npos);
  auto opened = tools.post_form("/api/tools/split-pdf", {file("file", "locked.pdf", locked), field("ranges", "3")});
  expect_download(opened, "application/pdf", "locked_part_3-3.pdf");
  EXPECT_NE(read_pdf(opened.body)[0].content.find("(Page 3)"), std::string::npos);
  auto rotated = tools.post_form("/api/tools/rotate-pdf", {file("file", "small.pdf", small)});
  expect_download(rotated, "application/pdf", "small_rotated.pdf");
  ASSERT_EQ(read_pdf(rotated.body).size(), 1u);
  EXPECT_EQ(read_pdf(rotated.body)[0].rotate, 90);
  auto merged = tools.post_form("/api/tools/merge-pdf", {file("files", "packed.pdf", packed), file("files", "small.pdf", small)});
  expect_download(merged, "application/pdf", "merged.pdf");
  // Three pages from the packed file and one from the small one.
  EXPECT_EQ(read_pdf(merged.body).size(), 4u);
}

// The same bytes with the last cross-reference section lost, and a trailer
// the library's repair can start from.
std::string with_broken_xref(std::string pdf) {
  // The last startxref is the one readers follow. The search text is ten characters long, so
  // adding 10 lands on the first digit of the offset.
  const auto at = pdf.rfind("startxref\n");
  const auto number = at + 10;
  pdf.replace(number, pdf.find('\n', number) - number, "77");
  // Done after the offset has been replaced: inserting text at this earlier position first would
  // shift the digits and make the stored position wrong.
  pdf.insert(at, "trailer\n<< /Size 7 /Root 1 0 R >>\n");
  return pdf;
}

// The same bytes with the trailer naming an object of the object stream as the
// encryption dictionary, which the library reads while it opens the file.
std::string with_encryption_in_object_stream(std::string pdf) {
  // The text replaced is 11 characters long and is written back after the new key, so the
  // dictionary keeps its type. The input must contain it, as replace throws when rfind finds
  // nothing.
  pdf.replace(pdf.rfind("/Type /XRef"), 11, "/Encrypt 3 0 R /Type /XRef");
  return pdf;
}

// The measure holds no more than the filters' buffers, wherever the document
// puts the stream that inflates; a file the library has to repair finds no
// way around it.
TEST(PdfObjectStreams, RefusingABombCostsLittleMemory) {
  // Without the allocator hooks there is no peak to measure, so the test is skipped instead of
  // passing on a meaningless number.
  if (!tarnwell::testing::heap_peak_available()) GTEST_SKIP() << "needs the sanitizer's allocator hooks";
  testing::TempDir dir;
  const std::string& in_xref = xref_stream_bomb_pdf();
  struct Case {
    const char* label;
    std::string bytes;
    bool refused;  // otherwise the library cannot read it
  };
  // The 300 stray bytes in front shift every offset the file records, and it must still be
  // refused. In the two repaired rows the library fails by itself, so its own message is expected
  // and no status.
  const Case cases[] = {
      {"object stream", object_stream_bomb_pdf(), true},
      {"cross-reference stream", in_xref, true},
      {"cross-reference stream after stray bytes", std::string(300, '#') + in_xref, true},
      {"an object stream of many objects", make_many_objects_pdf(std::size_t{1} << 20, BombIn::object_stream), true},
      {"a cross-reference stream of many entries", make_many_objects_pdf(std::size_t{1} << 21, BombIn::xref_stream), true},
      {"encryption dictionary in an object stream", with_encryption_in_object_stream(object_stream_bomb_pdf()), true},
      {"an object stream's length in an object stream", make_length_in_object_stream_pdf(std::size_t{1} << 30), true},
      {"a plain file of many tokens", make_plain_tokens_pdf(DOCUMENT_TOKENS, PlainTokens::in_one_object), true},
      {"a plain file's tokens after a misplaced endobj", make_plain_tokens_pdf(DOCUMENT_TOKENS, PlainTokens::after_endobj),
       true},
      {"object stream, repaired", with_broken_xref(object_stream_bomb_pdf()), false},
      {"cross-reference stream, repaired", with_broken_xref(in_xref), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto path = dir.path() / "bomb.pdf";
    write_file(path, c.bytes);
    int status = 0;
    std::string message;
    // Just the opening is measured; the test's own copy of the bytes is made and written to disk
    // beforehand and does not count towards the peak.
    const std::size_t peak = tarnwell::testing::heap_peak_during([&] {
      try {
        open_pdf_document(path, "bomb.pdf");
      } catch (const ToolError& e) {
        // The status is set here alone, so 0 afterwards means that no ToolError was thrown. If the
        // file opened without complaint the message stays empty, and either branch below fails.
        status = e.status;
        message = e.what();
      } catch (const std::exception& e) {
        message = e.what();
      }
    });
    if (c.refused) {
      EXPECT_EQ(status, PDF_PROCESS_REFUSED_STATUS) << message;
      EXPECT_EQ(message, PDF_NEEDS_TOO_MUCH_MEMORY_TO_PROCESS);
    } else {
      EXPECT_EQ(status, 0) << message;
      EXPECT_NE(message.find("bomb.pdf"), std::string::npos) << message;
    }
    // The limit is 16 MiB for every row, including the one built with a size of 1 << 30, so
    // inflating such a stream in full could not pass.
    EXPECT_LT(peak, std::size_t{16} << 20);
  }
}

// Sections the measure cannot follow leave the file to the library: repaired,
// or refused with its own message, never with the measure's.
TEST(PdfObjectStreams, OddSectionsAreLeftToTheLibrary) {
  testing::TempDir dir;
  const std::string packed = with_object_streams(make_pdf(2));
  const std::string plain = make_pdf(2);
  struct Case {
    const char* label;
    const std::string& pdf;
    std::string from, to;
  };
  // Each row swaps the last occurrence of one text for another. The space after a new startxref
  // number keeps the old digits from joining it. The first number fits no 64-bit integer;
  // 9223372036854775000 does fit a signed one, so it parses and has to be caught by a bounds
  // check.
  const Case cases[] = {
      {"a startxref past any number", plain, "startxref\n", "startxref\n99999999999999999999999 "},
      {"a startxref past the end", packed, "startxref\n", "startxref\n9223372036854775000 "},
      {"a /Prev past the end", packed, "/Type /XRef", "/Prev 9223372036854775000 /Type /XRef"},
      {"an /Index past any number", packed, "/Type /XRef", "/Index [9223372036854775000 5] /Type /XRef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bytes = c.pdf;
    const auto at = bytes.rfind(c.from);
    // If the text were missing, nothing would be altered and the test would run on a healthy file.
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, c.from.size(), c.to);
    auto path = dir.path() / "odd.pdf";
    write_file(path, bytes);
    std::size_t pages = 0;
    try {
      auto document = open_pdf_document(path, "odd.pdf");
      pages = QPDFPageDocumentHelper(*document).getAllPages().size();
    } catch (const ToolError& e) {
      // A ToolError is a refusal by the measure, which is the one outcome not allowed here. Its
      // handler must stay ahead of the general one, which swallows what it catches.
      ADD_FAILURE() << e.status << " " << e.what();
    } catch (const std::exception&) {
      // The library's own failure, as without the measure.
    }
    // The count stays 0 when the library gives up. Once it reads pages, both must be there, so a
    // repair may not lose one.
    if (pages != 0) EXPECT_EQ(pages, 2u);
  }
}

// A PDF that would take too much memory, or longer than the tool's time-out,
// to render is refused as such; renderings take turns in the heavy slots.
TEST_F(PdfTools, PdfToImageRefusesBombsAndRendersInTheHeavySlots) {
  using clock = std::chrono::steady_clock;
  const auto deadline = std::chrono::milliseconds(1500);
  // Shortened on the running server, so that the slow document is cut off after 1.5 seconds and
  // the test stays quick.
  tools.server.services().tools.render_time_out = deadline;
  struct Case {
    const char* name;
    const std::string& bytes;
    const char* message;
  };
  // One document is refused for its memory and the other for its time, each with its own message,
  // so the two limits cannot be mistaken for each other.
  const Case cases[] = {
      {"font.pdf", font_bomb_pdf(), PDF_NEEDS_TOO_MUCH_MEMORY},
      {"slow.pdf", slow_pdf(), PDF_TOO_COMPLEX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto began = clock::now();
    auto r = tools.post_form("/api/tools/pdf-to-image", {file("file", c.name, c.bytes)});
    expect_error(r, RENDER_REFUSED_STATUS, c.message);
    // Five seconds are allowed on top of the deadline for upload, start and stop, so a refusal has
    // to arrive within 6.5 seconds.
    EXPECT_LT(clock::now() - began, deadline + std::chrono::seconds(5)) << "refused within its deadline";
  }

  // One more request than there are slots: the last waits for a free one.
  const int slots = static_cast<int>(heavy_child_slots().count());
  // Atomic because two threads use it. The maximum next to it can be a plain int: the sampler
  // alone writes it, and it is read after the sampler has been joined.
  std::atomic<bool> done{false};
  int most_at_once = 0;
  std::thread sampler([&] {
    while (!done) {
      most_at_once = std::max(most_at_once, running_renders());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // Sized in advance, so each thread writes to an element of its own and the vector does not move
  // while they run.
  std::vector<Response> replies(static_cast<std::size_t>(slots + 1));
  std::vector<std::thread> requests;
  for (std::size_t i = 0; i < replies.size(); ++i)
    requests.emplace_back([&, i] { replies[i] = tools.post_form("/api/tools/pdf-to-image", {file("file", "slow.pdf", slow_pdf())}); });
  // All requests must be finished before the sampler is told to stop, or it would miss the
  // rendering that waited for a slot.
  for (auto& t : requests) t.join();
  done = true;
  sampler.join();
  // The request that had to wait gets the same answer as the others, so waiting for a slot is not
  // reported as a different failure.
  for (const auto& r : replies) expect_error(r, RENDER_REFUSED_STATUS, PDF_TOO_COMPLEX);
  // Shows that the sampler did see a rendering; without this the upper limit below would also hold
  // if it had seen none.
  EXPECT_GE(most_at_once, 1);
  EXPECT_LE(most_at_once, slots) << "more renderings ran at once than there are heavy slots";
  EXPECT_EQ(running_renders(), 0);

  // Puts the default time-out back, so the last request shows that an ordinary document renders
  // again after the refusals and that the slots were given back.
  tools.server.services().tools.render_time_out = ToolSettings{}.render_time_out;
  auto fine = tools.post_form("/api/tools/pdf-to-image", {file("file", "letter.pdf", make_pdf(1))});
  expect_download(fine, "image/png", "letter_page_1.png");
}

}  // namespace
}  // namespace tarnwell::tools

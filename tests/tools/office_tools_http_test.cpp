// Word, Excel and PowerPoint to PDF through the real server with the real
// LibreOffice: fixtures converted by LibreOffice itself from HTML, CSV and a
// flat presentation, results opened with QPDF; bad documents; stand-ins on
// PATH for a converter that hangs, fails, or fails but leaves the PDF.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/services.h"
#include "http/content_disposition.h"
#include "tools/child_process.h"
#include "tools/office_to_pdf.h"
#include "tools/tool_fixtures.h"
#include "tools/tool_reply.h"
#include "tools/zip_writer.h"

namespace tarnwell::tools {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using nlohmann::json;
using testing::Response;

// The opening that failed conversions share. The tests append the detail to it, so the prefix has
// to match the server's text byte for byte, including the space after the last colon.
const std::string FAILED = "Conversion failed. LibreOffice یا Microsoft Office در دسترس نیست. جزئیات: ";

// Three draw:page elements make three slides, which is where the page count of 3 for the
// PowerPoint case in ConvertsEachKind comes from.
const std::string FLAT_PRESENTATION = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation>
  <draw:page draw:name="one"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="10cm" svg:height="3cm"><draw:text-box><text:p>First slide</text:p></draw:text-box></draw:frame></draw:page>
  <draw:page draw:name="two"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="10cm" svg:height="3cm"><draw:text-box><text:p>Second slide</text:p></draw:text-box></draw:frame></draw:page>
  <draw:page draw:name="three"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="10cm" svg:height="3cm"><draw:text-box><text:p>Third slide</text:p></draw:text-box></draw:frame></draw:page>
 </office:presentation></office:body>
</office:document>
)";

// The manifest of a password-protected text document: its content is
// encrypted with a key derived from the password.
const std::string LOCKED_MANIFEST = R"(<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">
 <manifest:file-entry manifest:full-path="/" manifest:version="1.2" manifest:media-type="application/vnd.oasis.opendocument.text"/>
 <manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml" manifest:size="1000">
  <manifest:encryption-data manifest:checksum-type="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0#sha256-1k" manifest:checksum="AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=">
   <manifest:algorithm manifest:algorithm-name="http://www.w3.org/2001/04/xmlenc#aes256-cbc" manifest:initialisation-vector="AAAAAAAAAAAAAAAAAAAAAA=="/>
   <manifest:start-key-generation manifest:start-key-generation-name="http://www.w3.org/2000/09/xmldsig#sha256" manifest:key-size="32"/>
   <manifest:key-derivation manifest:key-derivation-name="PBKDF2" manifest:key-size="32" manifest:iteration-count="100000" manifest:salt="AAAAAAAAAAAAAAAAAAAAAA=="/>
  </manifest:encryption-data>
 </manifest:file-entry>
</manifest:manifest>
)";

// Office documents made once for all tests by LibreOffice.
struct OfficeFixtures {
  // The folder holds both the sources and the converted files. The tests use only the bytes read
  // into the strings below, so they never touch it.
  testing::TempDir dir;
  std::string docx, xlsx, pptx;
  // The order matters: sources are written first, then converted, then read back. LibreOffice
  // keeps the stem and changes the extension, so letter.html comes out as letter.docx.
  OfficeFixtures() {
    // The forced page break gives the letter exactly two pages, which the Word cases count in the
    // resulting PDF.
    write_file(dir.path() / "letter.html",
               "<html><body><h1>Letter</h1><p>Page one</p><p style=\"page-break-before: always\">Page two</p>"
               "</body></html>");
    write_file(dir.path() / "book.csv", "name,amount\nalpha,1\nbeta,2\n");
    write_file(dir.path() / "deck.fodp", FLAT_PRESENTATION);
    // The part after the colon names the export filter, while the other two conversions leave the
    // choice of filter to LibreOffice.
    convert("letter.html", "docx:MS Word 2007 XML");
    convert("book.csv", "xlsx");
    convert("deck.fodp", "pptx");
    docx = read_file(dir.path() / "letter.docx");
    xlsx = read_file(dir.path() / "book.xlsx");
    pptx = read_file(dir.path() / "deck.pptx");
  }
  // Runs one headless conversion with a profile inside the temporary folder, so that a LibreOffice
  // already open under the user's own profile does not take over the request. A non-zero exit is
  // recorded as a test failure but does not stop the constructor, so a later read or page count
  // may fail as well.
  void convert(const std::string& name, const std::string& to) {
    fs::create_directories(dir.path() / "profile");
    auto r = run_child({find_libreoffice().string(), "-env:UserInstallation=file://" + (dir.path() / "profile").string(),
                        "--headless", "--convert-to", to, "--outdir", dir.path().string(), (dir.path() / name).string()},
                       std::chrono::seconds(120));
    EXPECT_EQ(r.exit_status, 0) << r.err;
  }
  static const OfficeFixtures& get() {
    // A local static is built on the first call, and the language makes that safe between threads.
    // The slow conversions therefore run once per process, and a failure in them is reported in
    // whichever test asked first.
    static OfficeFixtures FIXTURES;
    return FIXTURES;
  }
};

// Each test gets its own server and scratch folder, while the converted documents are shared
// through OfficeFixtures. Tests that change PATH change it for the whole process, so TearDown must
// put it back.
struct OfficeTools : ::testing::Test {
  ToolServer tools;
  testing::TempDir scratch;
  // Taken when the fixture is constructed, before a test body can change PATH. The check is needed
  // because building a std::string from a null pointer is undefined.
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";

  // Runs even when an ASSERT has ended the test body early, so PATH is restored for the next test
  // in every case.
  void TearDown() override {
    ::setenv("PATH", saved_path.c_str(), 1);
    // Checked after successful and failed conversions alike: an error path that leaves its folder
    // behind fails the test even if its answer was right.
    EXPECT_EQ(entries_under(tools.work.path()), 0u) << "working folders left behind";
    EXPECT_EQ(tools.server.get("/api/check-auth").status, 200) << "the server stopped serving";
  }
  Response post(const std::string& tool, const std::vector<Part>& parts) {
    return tools.post_form("/api/tools/" + tool, parts);
  }
  // A stand-in `soffice` first on PATH, running `body` as a shell script.
  void stand_in(const std::string& body) {
    // Repeated calls within a test overwrite the same script, and PATH is rebuilt from saved_path,
    // so it does not grow. Keeping the old entries behind the new one lets the script find
    // basename, cp and sleep.
    fs::path bin = scratch.path() / "bin";
    fs::create_directories(bin);
    write_file(bin / "soffice", "#!/bin/sh\n" + body);
    // A newly written file is normally not executable, and a PATH lookup would pass over it
    // without this.
    fs::permissions(bin / "soffice", fs::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
  }
};

TEST_F(OfficeTools, ConvertsEachKind) {
  const auto& f = OfficeFixtures::get();
  // The names show how the download name is derived. An upper-case extension is accepted and
  // replaced, a stem of 300 letters is cut to 180, and "  a:b*c?.docx " loses its outer spaces
  // while each of the three special characters becomes an underscore, giving "a_b_c_.pdf".
  struct Case {
    std::string tool, filename, bytes, name;
    std::size_t pages;
  } cases[] = {
      {"word-to-pdf", "Report.DOCX", f.docx, "Report.pdf", 2},
      {"excel-to-pdf", "book.xlsx", f.xlsx, "book.pdf", 1},
      {"powerpoint-to-pdf", "ارائه نهایی.pptx", f.pptx, "ارائه نهایی.pdf", 3},
      {"word-to-pdf", std::string(300, 'w') + ".docx", f.docx, std::string(180, 'w') + ".pdf", 2},
      {"word-to-pdf", "  a:b*c?.docx ", f.docx, "a_b_c_.pdf", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    Response r = post(c.tool, {file("file", c.filename, c.bytes)});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-type"), "application/pdf");
    EXPECT_EQ(r.header("Content-Disposition"), http::attachment_disposition(c.name));
    // Opening the result and counting its pages shows that the document was really laid out, which
    // the status and headers alone would not.
    EXPECT_EQ(read_pdf(r.body).size(), c.pages);
  }
}

TEST_F(OfficeTools, BadInput) {
  const auto& f = OfficeFixtures::get();
  // The file name decides the type: a valid document is refused under another tool's extension,
  // and so is the valid presentation below whose name "deck" has no extension.
  expect_error(post("excel-to-pdf", {file("file", "letter.docx", f.docx)}), 400, "Invalid file type for excel");
  expect_error(post("word-to-pdf", {file("file", "book.xlsx", f.xlsx)}), 400, "Invalid file type for word");
  expect_error(post("powerpoint-to-pdf", {file("file", "deck", f.pptx)}), 400, "Invalid file type for powerpoint");
  expect_error(post("word-to-pdf", {field("x", "1")}), 400, "file field is required");
  expect_error(post("word-to-pdf", {file("file", "empty.docx", "")}), 400, "Uploaded file is empty");
  // 50 << 20 is 52,428,800 zero bytes. They pass the checks on name and emptiness, so the failure
  // comes from the conversion step.
  expect_error(post("word-to-pdf", {file("file", "zeros.docx", std::string(50 << 20, '\0'))}), 400,
               FAILED + "Output PDF not generated");
  // The text starts with the signature of a zip entry, as a real workbook does, but no archive
  // follows it.
  expect_error(post("excel-to-pdf", {file("file", "text.xlsx", "PK\x03\x04 not really a workbook")}), 400,
               FAILED + "Output PDF not generated");
  // A password-protected document: LibreOffice cannot open it without the
  // password and must not wait for one.
  fs::path locked = scratch.path() / "locked";
  fs::create_directories(locked / "META-INF");
  write_file(locked / "mimetype", "application/vnd.oasis.opendocument.text");
  write_file(locked / "manifest.xml", LOCKED_MANIFEST);
  // The manifest gives a plain size of 1000 bytes. AES works in blocks of 16, so the encrypted
  // content is padded up to 63 blocks, or 1008 bytes.
  write_file(locked / "content.xml", std::string(1008, '\x5a'));
  write_zip_file(locked / "locked.docx", {{"mimetype", locked / "mimetype"},
                                          {"META-INF/manifest.xml", locked / "manifest.xml"},
                                          {"content.xml", locked / "content.xml"}});
  expect_error(post("word-to-pdf", {file("file", "locked.docx", read_file(locked / "locked.docx"))}), 400,
               FAILED + "Output PDF not generated");
  // An image under a document's name is still something LibreOffice can
  // lay out: it answers with a PDF of the picture.
  Response r = post("word-to-pdf", {file("file", "photo.docx", make_image(40, 30, {200, 10, 10}, ".png"))});
  EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(OfficeTools, WithoutLibreOffice) {
  ::setenv("PATH", scratch.path().c_str(), 1);
  // The scratch folder holds no soffice. The server was already running when PATH changed, so this
  // also shows that the converter is looked up after start-up.
  expect_error(post("word-to-pdf", {file("file", "a.docx", "x")}), 400, FAILED + "LibreOffice پیدا نشد");
}

TEST_F(OfficeTools, StandInConverters) {
  // Compared byte for byte with the answer below, so a converter's PDF must reach the client
  // unchanged.
  const std::string pdf = make_pdf(1);
  write_file(scratch.path() / "made.pdf", pdf);
  // The stand-in finds --outdir and the input among its arguments.
  const std::string args = "out=''; in=''; next=''\nfor a in \"$@\"; do\n  if [ \"$next\" = 1 ]; then out=\"$a\"; next=''; fi\n"
                           "  [ \"$a\" = --outdir ] && next=1\n  in=\"$a\"\ndone\nstem=$(basename \"$in\"); stem=${stem%.*}\n";
  // The script takes the argument after --outdir as the output folder and the last argument as the
  // input, so memo.docx yields memo.pdf. The cases fix the order of judgement: a PDF that exists
  // wins even over exit status 3; otherwise the detail comes from standard error or standard
  // output, with a general message when both are silent.
  struct Case {
    std::string label, script;
    int status;
    std::string error;
  } cases[] = {
      {"fails but leaves the PDF", args + "cp '" + (scratch.path() / "made.pdf").string() + "' \"$out/$stem.pdf\"\nexit 3\n",
       200, ""},
      {"fails with a message", "echo 'source file could not be loaded' >&2\nexit 2\n", 400,
       FAILED + "source file could not be loaded"},
      {"fails quietly", "exit 1\n", 400, FAILED + "LibreOffice conversion failed"},
      {"fails on standard output", "echo 'bad document'\nexit 1\n", 400, FAILED + "bad document"},
      {"succeeds without output", "exit 0\n", 400, FAILED + "Output PDF not generated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    stand_in(c.script);
    Response r = post("word-to-pdf", {file("file", "memo.docx", "some bytes")});
    if (c.status == 200) {
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(r.body, pdf);
      EXPECT_EQ(r.header("Content-Disposition"), http::attachment_disposition("memo.pdf"));
    } else {
      expect_error(r, c.status, c.error);
    }
  }
}

TEST_F(OfficeTools, HangingConverterIsStoppedWithItsChildren) {
  fs::path pids = scratch.path() / "pids";
  // The shell records its own process id and that of the sleep it starts, then waits. Stopping
  // only the shell would leave the sleep running for up to 30 seconds.
  stand_in("echo $$ >> '" + pids.string() + "'\nsleep 30 &\necho $! >> '" + pids.string() + "'\nwait\n");
  // Set on the running server before the request is sent. The same 400 ms appears in the expected
  // message.
  tools.server.services().tools.office_time_out = std::chrono::milliseconds(400);
  expect_error(post("powerpoint-to-pdf", {file("file", "deck.pptx", "bytes")}), 400,
               FAILED + "LibreOffice timed out after 400 ms");
  // Two ids were written, the shell's and the sleep's, and both processes have to be gone.
  expect_processes_ended(pids, 2);
}

// LibreOffice locks its profile, so two simultaneous conversions succeed only if they do not
// collide over one.
TEST_F(OfficeTools, TwoConversionsAtOnce) {
  const auto& f = OfficeFixtures::get();
  // Each thread writes its own element and the main thread reads them only after both joins, so no
  // lock is needed.
  Response results[2];
  std::thread a([&] { results[0] = post("word-to-pdf", {file("file", "one.docx", f.docx)}); });
  std::thread b([&] { results[1] = post("excel-to-pdf", {file("file", "two.xlsx", f.xlsx)}); });
  a.join();
  b.join();
  EXPECT_EQ(results[0].status, 200) << results[0].body;
  EXPECT_EQ(results[1].status, 200) << results[1].body;
  EXPECT_EQ(read_pdf(results[0].body).size(), 2u);
  EXPECT_EQ(read_pdf(results[1].body).size(), 1u);
}

}  // namespace
}  // namespace tarnwell::tools

// The pieces every tool shares: page ranges, names, stems, the download name's
// encoding, Base64 and data URLs, and the streamed JSON body.
#include <gtest/gtest.h>

#include <fstream>

#include "support/test_env.h"
#include "tools/data_url.h"
#include "tools/images_to_pdf.h"
#include "tools/page_ranges.h"
#include "tools/tool_json_body.h"
#include "tools/tool_names.h"
#include "tools/tool_reply.h"
#include "tools/tool_workspace.h"
#include "tools/watermark.h"

namespace tarnwell::tools {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each text is parsed against a document of 10 pages. Ranges keep the order and repeats of the
// text, an end past page 10 is lowered to 10, and an item that starts past it is dropped, which is
// an error only if nothing remains.
TEST(PageRanges, TextsSelectTheseRangesOrFailWithTheseMessages) {
  struct Case {
    std::optional<std::string> text;
    std::vector<PageRange> ranges;
    std::string error;
  };
  // Absent, empty and blank texts all mean the whole document, while ",,," selects nothing and
  // fails. Numbers too large for 64 bits count as pages past the end, not as bad numbers. Messages
  // quote the item without its spaces, and for "1-2-3" only "2-3", the part after the first
  // hyphen.
  const Case cases[] = {
      {std::nullopt, {{1, 10}}, ""},
      {"", {{1, 10}}, ""},
      {"  ", {{1, 10}}, ""},
      {"1-3,5,8-10", {{1, 3}, {5, 5}, {8, 10}}, ""},
      {" 1 - 3 , 5 ", {{1, 3}, {5, 5}}, ""},
      {"-3", {{1, 3}}, ""},
      {"8-", {{8, 10}}, ""},
      {"-", {{1, 10}}, ""},
      {"9-20", {{9, 10}}, ""},
      {"12,3", {{3, 3}}, ""},
      {"2,2", {{2, 2}, {2, 2}}, ""},
      {"3,1-2", {{3, 3}, {1, 2}}, ""},
      {"1,,2,", {{1, 1}, {2, 2}}, ""},
      {"+2", {{2, 2}}, ""},
      {"1-99999999999999999999", {{1, 10}}, ""},
      {"12", {}, "No valid pages selected"},
      {",,,", {}, "No valid pages selected"},
      {"99999999999999999999", {}, "No valid pages selected"},
      {"0-2", {}, "Invalid page range: 0-2"},
      {"5-3", {}, "Invalid page range: 5-3"},
      {"0", {}, "Invalid page range: 0"},
      {"1--2", {}, "Invalid page range: 1--2"},
      {"5 - 3", {}, "Invalid page range: 5-3"},
      {"1-2-3", {}, "Invalid page number: 2-3"},
      {"--", {}, "Invalid page number: -"},
      {"a", {}, "Invalid page number: a"},
      {"1.5", {}, "Invalid page number: 1.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(absent)"));
    std::optional<std::string_view> text;
    // An absent text stays nullopt and so is tested apart from an empty one; the view points into
    // `c.text`, which outlives the call.
    if (c.text) text = *c.text;
    if (c.error.empty()) {
      EXPECT_EQ(parse_page_ranges(10, text), c.ranges);
    } else {
      try {
        parse_page_ranges(10, text);
        // Reached only if nothing was thrown. An exception of another type passes the catch below
        // and fails the test as well.
        ADD_FAILURE() << "no failure";
      } catch (const ToolError& e) {
        EXPECT_EQ(e.status, 400);
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
  }
}

TEST(ToolNames, SanitisingAndStems) {
  struct Case {
    std::string name, fallback, sanitized;
  };
  // Each forbidden character becomes one underscore, so six of them give six. The cut at 180
  // characters ignores the extension: 200 letters plus ".pdf" end as 180 letters. The fallback is
  // taken when trimming leaves nothing, or for "." and "..". The bytes C2 A0 and E3 80 80 are
  // Unicode spaces and are trimmed like plain ones.
  const Case cases[] = {
      {"  a/b:c?d.pdf  ", "x.pdf", "a_b_c_d.pdf"},
      {"\\*\"<>|.txt", "x", "______.txt"},
      {std::string(300, 'n'), "x", std::string(180, 'n')},
      {std::string(200, 'n') + ".pdf", "x", std::string(180, 'n')},
      {"     ", "fallback.pdf", "fallback.pdf"},
      {"..", "fallback.pdf", "fallback.pdf"},
      {".", "fallback.pdf", "fallback.pdf"},
      {"", "merged.pdf", "merged.pdf"},
      {"\xC2\xA0 doc.pdf \xE3\x80\x80", "x", "doc.pdf"},
      {"گزارش ماه.pdf", "x", "گزارش ماه.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_download_name(c.name, c.fallback), c.sanitized) << c.name;
  // 180 letters of two bytes each are cut as letters, not bytes.
  std::string persian;
  for (int i = 0; i < 300; ++i) persian += "ب";
  EXPECT_EQ(sanitize_download_name(persian, "x").size(), 360u);

  // The stem ends at the last dot, so "archive.tar.gz" keeps "archive.tar" and "name." loses only
  // its dot. Leading dots do not start an extension, which leaves ".bashrc" and "..pdf" whole.
  const std::pair<std::string, std::string> stems[] = {
      {"book.pdf", "book"}, {"archive.tar.gz", "archive.tar"}, {".bashrc", ".bashrc"}, {"..pdf", "..pdf"},
      {"noext", "noext"},   {"name.", "name"},                 {"document", "document"}, {"a.b.", "a.b"},
  };
  for (const auto& [name, stem] : stems) EXPECT_EQ(file_stem(name), stem) << name;
}

// Slash and tilde stay as they are, while quotes, CR and LF are encoded and so cannot end a quoted
// value or a header line. The letter ü is two bytes in UTF-8 and becomes two escapes, %C3%BC.
TEST(ToolDownload, NamesArePercentEncodedByteByByte) {
  EXPECT_EQ(encode_download_name("book_part_1-3.pdf"), "book_part_1-3.pdf");
  EXPECT_EQ(encode_download_name("a b~c/d"), "a%20b~c/d");
  EXPECT_EQ(encode_download_name("\"x\"\r\n"), "%22x%22%0D%0A");
  EXPECT_EQ(encode_download_name("für.pdf"), "f%C3%BCr.pdf");
}

TEST(Base64, PiecesDecodeAsOneAndBadEndingsFail) {
  struct Case {
    std::string text, bytes, error;
  };
  // White space is skipped. "aGVsbG8" has 7 data characters and lacks one '='; "aGVsb" has 5, and
  // the one left over carries just 6 bits, too few for a byte, so it gets a different message.
  const Case cases[] = {
      {"aGVsbG8=", "hello", ""},
      {"aGVs bG8=\n", "hello", ""},
      {"aGVsbA==", "hell", ""},
      {"aGVsbG8", "", "Incorrect padding"},
      {"aGVsb", "", "Invalid base64-encoded string: number of data characters (5) cannot be 1 more than a multiple of 4"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Base64 works in groups of four, so pieces of 1 and 3 force the decoder to carry an
    // unfinished group from one feed to the next: "aGVsbG8=" arrives as "aGV", "sbG", "8=". A
    // piece of 64 holds any of these texts whole.
    for (std::size_t piece : {1, 3, 64}) {
      Base64Decoder decoder;
      std::string out;
      for (std::size_t i = 0; i < c.text.size(); i += piece) decoder.feed(std::string_view(c.text).substr(i, piece), out);
      if (c.error.empty()) {
        EXPECT_NO_THROW(decoder.finish());
        EXPECT_EQ(out, c.bytes);
      } else {
        try {
          // The error has to come from finish: feed runs outside this try, so a throw from it
          // would fail the test.
          decoder.finish();
          ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
          EXPECT_EQ(std::string(e.what()), c.error);
        }
      }
    }
  }
}

// Members are built in declaration order and destroyed in reverse, so `dir` must come first: the
// workspace is created inside it and is gone before it.
struct JsonBodies : ::testing::Test {
  testing::TempDir dir;
  ToolWorkspace workspace{dir.path()};
};

TEST_F(JsonBodies, LongStringsGoToFilesAndComeBackWhole) {
  std::string payload(3 * SPOOL_THRESHOLD + 17, 'Q');
  std::string text = R"({"file_data_url": "data:image/png;base64,)" + payload + R"(", "n": 5, "short": "a\"\u00e9\ud83d\ude00"})";
  JsonBody body = parse_tool_json(text, workspace, 400);
  ASSERT_TRUE(body.value.is_object());
  EXPECT_EQ(body.value["n"], 5);
  EXPECT_EQ(body.value["short"], "a\"é😀");
  // A long string is looked up through the body that parsed it, which gives its file; for a string
  // kept in memory the lookup gives null.
  const SpooledString* spooled = body.spooled(body.value["file_data_url"]);
  ASSERT_NE(spooled, nullptr);
  // Spooling keeps the text as it was sent, prefix included; the Base64 is not decoded at this
  // stage.
  EXPECT_EQ(read_all(spooled->file), "data:image/png;base64," + payload);
  EXPECT_EQ(body.spooled(body.value["short"]), nullptr);
  // A client cannot name a spooled string: the marker carries a secret.
  JsonBody forged = parse_tool_json(R"({"x": "\u0001spooled:0:0"})", workspace, 400);
  EXPECT_EQ(forged.spooled(forged.value["x"]), nullptr);
}

TEST_F(JsonBodies, EscapesInsideLongStringsAreDecoded) {
  std::string half(SPOOL_THRESHOLD, 'A');
  // The escapes come after SPOOL_THRESHOLD plain characters and have as many behind them, so they
  // sit deep inside a spooled string. The file must hold the three characters they stand for: a
  // slash, a newline and an A.
  JsonBody body = parse_tool_json("[\"" + half + "\\/\\n\\u0041" + half + "\"]", workspace, 400);
  EXPECT_EQ(read_all(body.spooled(body.value[0])->file), half + "/\nA" + half);
}

TEST_F(JsonBodies, NotJsonFailsWithTheGivenStatus) {
  // The texts cover input that stops early, a missing value, an unknown escape, a cut-off literal
  // and a raw control character inside a string.
  for (std::string text : {"{", "{\"a\": }", "\"unterminated", "{\"a\": \"\\x\"}", "nul", "{\"a\":\"\x01\"}"}) {
    SCOPED_TRACE(text);
    try {
      parse_tool_json(text, workspace, 500);
      ADD_FAILURE() << "parsed";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.status, 500);
      EXPECT_NE(std::string(e.what()).find("parse error"), std::string::npos) << e.what();
    }
  }
  // An empty or blank body is no error: it is read as a value without members, and the blank one
  // is checked to be an object.
  EXPECT_TRUE(parse_tool_json("", workspace, 400).value.empty());
  EXPECT_TRUE(parse_tool_json(" \r\n", workspace, 400).value.is_object());
}

TEST_F(JsonBodies, NestingDeeperThan64IsRefusedBeforeParsing) {
  std::string string_of_brackets = "[\"" + std::string(SPOOL_THRESHOLD + 10, '[') + "\"]";  // spooled, not counted
  // 64 levels are still accepted; the size is 1 because the outermost array holds one element.
  EXPECT_EQ(parse_tool_json(std::string(64, '[') + std::string(64, ']'), workspace, 500).value.size(), 1u);
  EXPECT_EQ(parse_tool_json(string_of_brackets, workspace, 500).value.size(), 1u);
  EXPECT_EQ(parse_tool_json("[\"" + std::string(100, '{') + "\"]", workspace, 500).value.size(), 1u);
  // The first text is 65 levels deep, the second is 8 MiB of open brackets, and the third reaches
  // 65 with one object around 64 more.
  for (std::string text : {std::string(65, '[') + std::string(65, ']'), std::string(8 << 20, '['),
                           "{\"a\":" + std::string(64, '{') + "}"}) {
    SCOPED_TRACE(text.substr(0, 80));
    try {
      parse_tool_json(text, workspace, 500);
      ADD_FAILURE() << "parsed";
    } catch (const ToolError& e) {
      // The call passes 500, yet depth is reported as 400 with its own message. The last two texts
      // are broken JSON too, so this also shows that the depth check comes before the parser's own
      // error.
      EXPECT_EQ(e.status, 400);
      EXPECT_STREQ(e.what(), "request body is not valid JSON");
    }
  }
}

TEST_F(JsonBodies, DataUrlsDecodeToFiles) {
  struct Case {
    std::string url;
    bool is_url;
    std::string header, bytes, error;
  };
  std::string big(SPOOL_THRESHOLD * 2, 'x');
  // The header is everything before the comma. In "@@@a" the @ signs are ignored, which leaves one
  // data character. Every four 'A' decode to three zero bytes, hence the sizes / 3 * 4 and / 3 *
  // 3. The two long texts are spooled, so the same questions are put to a string that lives in a
  // file.
  const Case cases[] = {
      {"data:text/plain;base64,aGVsbG8=", true, "data:text/plain;base64", "hello", ""},
      {"data:,", true, "data:", "", ""},
      {"no comma here", false, "", "", ""},
      {"data:image/png;base64,@@@a", true, "data:image/png;base64", "", "Invalid base64-encoded string: number of data characters (1) cannot be 1 more than a multiple of 4"},
      {"data:application/pdf;base64," + std::string(big.size() / 3 * 4, 'A'), true, "data:application/pdf;base64",
       std::string(big.size() / 3 * 3, '\0'), ""},
      {std::string(big) + "no comma in a long string", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 40));
    JsonBody body = parse_tool_json(nlohmann::json({{"u", c.url}}).dump(), workspace, 400);
    ASSERT_EQ(is_data_url(body, body.value["u"]), c.is_url);
    if (!c.is_url) continue;
    try {
      DataUrlFile file = decode_data_url(body, body.value["u"], workspace);
      // Reached only when decoding succeeded, so a case that expects an error fails here.
      EXPECT_TRUE(c.error.empty());
      EXPECT_EQ(file.header, c.header);
      EXPECT_EQ(read_all(file.file), c.bytes);
      EXPECT_EQ(file.size, c.bytes.size());
    } catch (const ToolError& e) {
      // Bad Base64 is reported as 500, although the body was parsed with 400.
      EXPECT_EQ(e.status, 500);
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // A value that is not a string is simply no data URL, and asking does not throw.
  EXPECT_FALSE(is_data_url(parse_tool_json("{\"u\": 5}", workspace, 400), nlohmann::json(5)));
}

TEST(Watermark, FontSizesAndPositions) {
  // Arguments are the wanted size, then width and height. The square cases fit a cap of 0.7 of the
  // side with a floor of 12: 100 gives 70, 20 gives 14, and 10 would give 7 but is raised to 12.
  EXPECT_EQ(effective_font_size(200, 1000, 500), 200);
  EXPECT_EQ(effective_font_size(150, 100, 100), 70);
  EXPECT_EQ(effective_font_size(100, 20, 20), 14);
  EXPECT_EQ(effective_font_size(100, 10, 10), 12);

  struct Case {
    std::string position;
    std::pair<long, long> image;
    std::pair<double, double> pdf;
  };
  // A 1000 by 500 image or page, a text 201 wide and 51 high.
  const Case cases[] = {
      {"top-left", {24, 24}, {24, 425}},        {"top-center", {399, 24}, {399.5, 425}},
      {"top-right", {775, 24}, {775, 425}},     {"center", {399, 224}, {399.5, 224.5}},
      {"bottom-left", {24, 425}, {24, 24}},     {"bottom-center", {399, 425}, {399.5, 24}},
      {"bottom-right", {775, 425}, {775, 24}},  {"Bottom-Right", {775, 425}, {775, 24}},
      {"middle", {775, 425}, {775, 24}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_watermark_position_image(c.position, 1000, 500, 201, 51), c.image) << c.position;
    EXPECT_EQ(get_watermark_position_pdf(c.position, 1000, 500, 201, 51), c.pdf) << c.position;
  }
  // Text larger than the image is pinned 24 from the left and top.
  EXPECT_EQ(get_watermark_position_image("bottom-right", 100, 50, 300, 80), std::make_pair(24L, 24L));
  // Centring would give x = (101 - 300) / 2 = -99.5, a negative half, and that too is raised to
  // 24.
  EXPECT_EQ(get_watermark_position_image("center", 101, 50, 300, 80), std::make_pair(24L, 24L));
}

TEST(ImagesToPdf, PageSizesAndPlacement) {
  struct Case {
    ImagesPdfOptions options;
    int iw, ih;
    PageLayout expected;
  };
  auto opts = [](std::string size, std::string orientation, std::string fit, double margin, double cw = 210,
                 double ch = 297) {
    ImagesPdfOptions o;
    o.page_size = size;
    o.orientation = orientation;
    o.fit = fit;
    o.margin_mm = margin;
    o.custom_w_mm = cw;
    o.custom_h_mm = ch;
    return o;
  };
  // Millimetres to points, at 72 points and 25.4 mm to the inch: about 28.35.
  const double m10 = 10 * 72 / 25.4;
  // "image" takes the page from the picture at 0.75 point per pixel, 960 by 540 giving 720 by 405,
  // and ignores orientation and margin. On letter, "fit" scales 200 by 100 by the smaller ratio,
  // 612 / 200 = 3.06, and centres it at y = (792 - 306) / 2 = 243. "fill" uses the larger, 792 /
  // 100 = 7.92, so the picture is 1584 wide and starts at x = (612 - 1584) / 2 = -486, outside the
  // box.
  const Case cases[] = {
      {opts("image", "landscape", "fill", 30), 960, 540, {720, 405, 0, 0, 720, 405, 0, 0, 720, 405}},
      {opts("a4", "landscape", "stretch", 0), 10, 10, {841.89, 595.27, 0, 0, 841.89, 595.27, 0, 0, 841.89, 595.27}},
      {opts("letter", "portrait", "fit", 0), 200, 100, {612, 792, 0, 243, 612, 306, 0, 0, 612, 792}},
      {opts("letter", "portrait", "fill", 0), 200, 100, {612, 792, -486, 0, 1584, 792, 0, 0, 612, 792}},
      {opts("a3", "portrait", "stretch", 10), 1, 1,
       {841.89, 1190.55, m10, m10, 841.89 - 2 * m10, 1190.55 - 2 * m10, m10, m10, 841.89 - 2 * m10,
        1190.55 - 2 * m10}},
  };
  for (const auto& c : cases) {
    PageLayout l = layout_page(c.options, c.iw, c.ih);
    const double got[] = {l.page_w, l.page_h, l.x, l.y, l.w, l.h, l.box_x, l.box_y, l.box_w, l.box_h};
    const double want[] = {c.expected.page_w, c.expected.page_h, c.expected.x,     c.expected.y,
                           c.expected.w,      c.expected.h,      c.expected.box_x, c.expected.box_y,
                           c.expected.box_w,  c.expected.box_h};
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << c.options.page_size << " value " << i;
  }
  // A 20 mm square page with a 50 mm margin keeps a content box of 2 points.
  PageLayout tiny = layout_page(opts("custom", "portrait", "stretch", 50, 20, 20), 5, 5);
  EXPECT_NEAR(tiny.box_w, 2.0, 1e-9);
  // The small box is centred: half of the 56.69 point page less half of the box, about 27.35.
  EXPECT_NEAR(tiny.box_x, 20 * 72 / 25.4 / 2 - 1, 1e-9);
}

TEST(ToolWorkspaces, AreRemovedWithTheirFiles) {
  testing::TempDir root;
  fs::path kept;
  {
    // The inner scope destroys the workspace while `root` still exists, so the folder's absence
    // afterwards is the workspace's doing. The nested folders make sure that removal is recursive.
    ToolWorkspace w(root.path());
    kept = w.path();
    std::ofstream(w.new_file("a")) << "x";
    fs::create_directories(w.path() / "sub" / "deeper");
    // Only the owner may read, write or enter the folder; the mask leaves special bits such as
    // setgid out of the comparison.
    EXPECT_EQ(fs::status(w.path()).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
}  // namespace tarnwell::tools

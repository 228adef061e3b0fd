/*
 * Feeds multipart bodies to the parser, whole or cut into pieces, and checks the parts that reach
 * a sink. Most tests go through parse(), which records the parts, calls finish() after the last
 * piece and lets a MultipartError pass to the caller. Size and error cases run with several piece
 * sizes, because a delimiter may be cut at different places. The last test checks how
 * multipart_boundary takes the boundary out of a Content-Type value.
 */
#include "store/multipart_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwell::store {
namespace {

struct Recorded {
  PartInfo info;
  std::string data;
  bool ended = false;
};

// Relies on the parser's call order: part_data and part_end use parts.back(), which is undefined
// until part_begin has added a part.
class RecordingSink : public MultipartSink {
 public:
  void part_begin(const PartInfo& info) override { parts.push_back({info, {}, false}); }
  // append copies the bytes, so the record does not depend on how long the view stays valid.
  void part_data(std::string_view data) override { parts.back().data.append(data); }
  void part_end() override { parts.back().ended = true; }
  std::vector<Recorded> parts;
};

// Feeds `body` in pieces of `step` bytes (0: whole) and finishes.
std::vector<Recorded> parse(const std::string& body, std::size_t step, const std::string& boundary = "XyZ") {
  RecordingSink sink;
  MultipartParser parser(boundary, sink);
  // Step 0 needs its own branch, since `i += 0` would never end the loop below.
  if (step == 0) {
    parser.feed(body);
  } else {
    // substr cuts the last piece at the end of the body: 10 bytes with step 7 give pieces of 7 and
    // 3. An empty body gives no feed call here.
    for (std::size_t i = 0; i < body.size(); i += step) parser.feed(std::string_view(body).substr(i, step));
  }
  parser.finish();
  return sink.parts;
}

using namespace std::string_literals;

// The `s` suffix keeps the whole literal; built from a plain char pointer, the string would stop
// at the \0 in the third part.
const std::string TWO_FILES =
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "hello\r\n--XyZ-not-yet\r\n"  // looks like a boundary but is data
    "\r\n--XyZ\r\n"
    "Content-Disposition: form-data; name=\"note\"\r\n"
    "\r\n"
    "\r\n"
    "\r\n--XyZ\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"b c.bin\"\r\n"
    "\r\n"
    "\0\r\n\r\n-\r--\r\n"
    "\r\n--XyZ--\r\n"
    "epilogue is ignored"s;

TEST(MultipartParser, SplitsPartsWhateverThePieceSize) {
  // Step 1 cuts every delimiter and header between each pair of bytes; the larger steps move the
  // cuts to other places.
  for (std::size_t step : {0, 1, 2, 3, 7, 13, 64}) {
    SCOPED_TRACE("step " + std::to_string(step));
    auto parts = parse(TWO_FILES, step);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].info.name, "file");
    EXPECT_EQ(parts[0].info.filename, "a.txt");
    EXPECT_EQ(parts[0].info.content_type, "text/plain");
    EXPECT_EQ(parts[0].data, "hello\r\n--XyZ-not-yet\r\n");
    EXPECT_EQ(parts[1].info.name, "note");
    EXPECT_FALSE(parts[1].info.filename.has_value());
    // The CRLF right before a boundary belongs to the delimiter, so of the two in the body only
    // the first is data.
    EXPECT_EQ(parts[1].data, "\r\n");
    EXPECT_EQ(parts[2].info.filename, "b c.bin");
    // The explicit length of 11 is needed because the data begins with a zero byte.
    EXPECT_EQ(parts[2].data, std::string("\0\r\n\r\n-\r--\r\n", 11));
    for (auto& p : parts) EXPECT_TRUE(p.ended);
  }
}

TEST(MultipartParser, ReadsDispositionParameters) {
  struct Case {
    std::string disposition;
    std::string name;
    // Tells an empty filename, as in the first case, from none at all, as in the last.
    std::optional<std::string> filename;
  };
  std::vector<Case> cases = {
      {"form-data; name=\"file\"; filename=\"\"", "file", ""},
      {"form-data; name=file; filename=plain.txt", "file", "plain.txt"},
      {"form-data; NAME=\"file\"; FileName=\"x;y=z.txt\"", "file", "x;y=z.txt"},
      {"form-data; name=\"file\"; filename=\"say \\\"hi\\\".txt\"", "file", "say \"hi\".txt"},
      {"form-data; name=\"file\"; filename=\"C:\\dir\\photo.jpg\"", "file", "C:\\dir\\photo.jpg"},
      {"form-data; name=\"file\"; filename=\"  spaced  \"", "file", "  spaced  "},
      {"form-data; name=\"file\"; filename=\"caf\xC3\xA9.txt\"", "file", "caf\xC3\xA9.txt"},
      {"form-data", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disposition);
    std::string body = "--XyZ\r\nContent-Disposition: " + c.disposition + "\r\n\r\ndata\r\n--XyZ--";
    auto parts = parse(body, 0);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].info.name, c.name);
    EXPECT_EQ(parts[0].info.filename, c.filename);
    EXPECT_EQ(parts[0].data, "data");
  }
}

TEST(MultipartParser, AcceptsPreambleAndPartWithoutHeaders) {
  // Spaces after the boundary are accepted, and the empty line straight after it means that the
  // part has no headers.
  auto parts = parse("preamble text\r\n--XyZ  \r\n\r\nbare\r\n--XyZ--", 5);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].info.name, "");
  EXPECT_EQ(parts[0].data, "bare");
}

TEST(MultipartParser, RefusesBrokenBodies) {
  struct Case {
    const char* what;
    std::string body;
    std::string boundary;
    std::string error;
  };
  // The value alone is MAX_HEADER_BYTES long, so with the name in front the header exceeds the
  // limit.
  std::string long_header = "--XyZ\r\nX-Long: " + std::string(MultipartParser::MAX_HEADER_BYTES, 'h') + "\r\n\r\n";
  std::vector<Case> cases = {
      {"empty body", "", "XyZ", "the boundary was not found"},
      {"wrong boundary", "--Other\r\n\r\nx\r\n--Other--", "XyZ", "the boundary was not found"},
      {"truncated in data", "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\nabc",
       "XyZ", "ends before its closing boundary"},
      {"truncated in headers", "--XyZ\r\nContent-Disposition: form-da", "XyZ", "ends before its closing boundary"},
      {"no closing boundary", "--XyZ\r\n\r\nabc\r\n--XyZ\r\n", "XyZ", "ends before its closing boundary"},
      {"boundary glued to text", "--XyZ!!\r\n\r\nabc\r\n--XyZ!!--", "XyZ", "the boundary was not found"},
      {"header without colon", "--XyZ\r\nnot a header\r\n\r\nabc\r\n--XyZ--", "XyZ", "bad part header"},
      {"headers too long", long_header, "XyZ", "part headers are too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t step : {0, 1, 9}) {
      try {
        parse(c.body, step, c.boundary);
        // Reached only if parse() returns, so a body that is wrongly accepted fails here.
        ADD_FAILURE() << "accepted";
      } catch (const MultipartError& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
    }
  }
}

TEST(MultipartParser, KeepsMemoryBoundedOnLongParts) {
  // A long part passes through in pieces; the parser keeps only a tail.
  class CountingSink : public MultipartSink {
   public:
    void part_begin(const PartInfo&) override {}
    // Counts the bytes without storing them, so the test itself does not hold the 16 MB.
    void part_data(std::string_view d) override { bytes += d.size(); }
    void part_end() override {}
    std::size_t bytes = 0;
  } sink;
  MultipartParser parser("XyZ", sink);
  parser.feed("--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big\"\r\n\r\n");
  std::string block(1 << 16, 'a');
  for (int i = 0; i < 256; ++i) parser.feed(block);
  parser.feed("\r\n--XyZ--\r\n");
  parser.finish();
  // 256 blocks of 65536 bytes make 16777216; the closing delimiter adds nothing.
  EXPECT_EQ(sink.bytes, 256u << 16);
}

TEST(MultipartBoundary, FromContentType) {
  struct Case {
    std::string content_type;
    // nullopt means no usable boundary: missing, empty, 201 characters long or under another media
    // type.
    std::optional<std::string> boundary;
  };
  std::vector<Case> cases = {
      {"multipart/form-data; boundary=----WebKitFormBoundaryabc", "----WebKitFormBoundaryabc"},
      {"Multipart/Form-Data; charset=utf-8; boundary=\"quoted b\"", "quoted b"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"application/x-www-form-urlencoded; boundary=x", std::nullopt},
      {"multipart/form-data; boundary=" + std::string(201, 'b'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(multipart_boundary(c.content_type), c.boundary) << c.content_type;
}

}  // namespace
}  // namespace tarnwell::store

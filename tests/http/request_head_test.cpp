/*
 * Feeds request heads held in strings through read_request_head and checks the three outcomes: a
 * parsed head, an error with its HTTP status and message, or a closed connection. A table of named
 * inputs covers the limits and the framing rules, with small builders that make a head exactly at
 * a limit or one step past it. The single tests after it look at what the table cannot show:
 * parsed values, message texts and how much input was left unread.
 */
#include "http/request_head.h"

#include <gtest/gtest.h>

#include "http/transport.h"

namespace tarnwell::http {
namespace {

// The transport and the reader live for this one call, so a test that wants to see what is left
// unread has to build its own, as the one for the too long request line does.
HeadResult read(const std::string& input) {
  StringTransport t(input);
  ByteReader reader(t);
  return read_request_head(reader);
}

struct LimitCase {
  const char* name;
  std::string input;
  // 0 can stand for accepted because it is no HTTP status.
  int status;  // 0: accepted
};
// GoogleTest finds this overload by argument-dependent lookup and prints the name for a parameter.
// Without it a failure would dump the bytes of the struct.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }


class HeadLimits : public ::testing::TestWithParam<LimitCase> {};

// The kind is asserted before the status is compared, so an input that was wrongly accepted stops
// there instead of comparing a status that was never set by a refusal.
TEST_P(HeadLimits, AnswerAsTheProtocolSays) {
  auto r = read(GetParam().input);
  if (GetParam().status == 0) {
    EXPECT_EQ(r.kind, HeadResult::Kind::ok) << r.error.message;
  } else {
    ASSERT_EQ(r.kind, HeadResult::Kind::error);
    EXPECT_EQ(r.error.status, GetParam().status) << r.error.message;
  }
}

// The fixed parts take 5 and 11 bytes, so line_of(65536) holds 65520 letters. A total under 16
// would wrap around in the unsigned subtraction.
std::string line_of(std::size_t total) {  // a request line of `total` bytes with its CRLF
  std::string start = "GET /", end = " HTTP/1.1\r\n";
  return start + std::string(total - start.size() - end.size(), 'a') + end;
}

// Each header has a name of its own, X-0, X-1 and so on, so the count is reached without any
// repeated header.
std::string headers(int count) {
  std::string out = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < count; ++i) out += "X-" + std::to_string(i) + ": v\r\n";
  return out + "\r\n";
}

// One header followed by `count` continuation lines.
std::string folded(int count) {
  // The first header line counts too: folded(99) makes 100 lines and is accepted, folded(100)
  // makes 101 and gets a 431. Folding is thus no way around the limit on headers.
  std::string out = "GET / HTTP/1.1\r\nX-Folded: v\r\n";
  for (int i = 0; i < count; ++i) out += " more\r\n";
  return out + "\r\n";
}

// A POST head with the given header lines.
std::string post(const std::string& lines) { return "POST /upload HTTP/1.1\r\nHost: x\r\n" + lines + "\r\n"; }

// Limits are tested in pairs, at the limit and one past it. For a header line the 5 bytes taken
// off are "X: " and the CRLF, so 65531 letters make exactly 65536 bytes. The length beyond 64 bits
// is 2 to the power of 64, one more than fits. The case names become part of the test names, so
// they must be unique and use letters, digits and underscores alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeadLimits,
    ::testing::Values(
        LimitCase{"plain", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 0},
        LimitCase{"bare_lf", "GET / HTTP/1.0\nHost: x\n\n", 0}, LimitCase{"line_at_limit", line_of(65536) + "\r\n", 0},
        LimitCase{"line_over_limit", line_of(65537) + "\r\n", 414},
        LimitCase{"header_at_limit", "GET / HTTP/1.1\r\nX: " + std::string(65536 - 5, 'v') + "\r\n\r\n", 0},
        LimitCase{"header_over_limit", "GET / HTTP/1.1\r\nX: " + std::string(65536 - 4, 'v') + "\r\n\r\n", 431},
        LimitCase{"hundred_headers", headers(100), 0}, LimitCase{"too_many_headers", headers(101), 431},
        LimitCase{"hundred_lines_folded", folded(99), 0}, LimitCase{"too_many_folded_lines", folded(100), 431},
        LimitCase{"two_words", "GET /\r\n\r\n", 400}, LimitCase{"four_words", "GET / x HTTP/1.1\r\n\r\n", 400},
        LimitCase{"bad_version", "GET / HTTQ/1.1\r\n\r\n", 400},
        LimitCase{"version_two", "GET / HTTP/2.0\r\n\r\n", 505},
        LimitCase{"header_without_colon", "GET / HTTP/1.1\r\nbroken\r\n\r\n", 400},
        LimitCase{"put", "PUT / HTTP/1.1\r\n\r\n", 501}, LimitCase{"delete", "DELETE /x HTTP/1.1\r\n\r\n", 501},
        LimitCase{"options", "OPTIONS * HTTP/1.1\r\n\r\n", 0}, LimitCase{"head", "HEAD /x HTTP/1.0\r\n\r\n", 0},
        // The body is framed by Content-Length alone.
        LimitCase{"chunked", post("Transfer-Encoding: chunked\r\n"), 501},
        LimitCase{"identity_coding", post("transfer-encoding: identity\r\n"), 501},
        LimitCase{"coding_and_length", post("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"), 501},
        LimitCase{"empty_coding", post("Transfer-Encoding:\r\n"), 501},
        LimitCase{"length", post("Content-Length: 5\r\n"), 0},
        LimitCase{"same_length_twice", post("Content-Length: 5\r\ncontent-length: 5\r\n"), 0},
        LimitCase{"same_length_listed", post("Content-Length: 5, 5\r\n"), 0},
        LimitCase{"lengths_differ", post("Content-Length: 5\r\nContent-Length: 6\r\n"), 400},
        LimitCase{"listed_lengths_differ", post("Content-Length: 5, 6\r\n"), 400},
        LimitCase{"length_not_a_number", post("Content-Length: five\r\n"), 400},
        LimitCase{"negative_length", post("Content-Length: -1\r\n"), 400},
        LimitCase{"empty_length", post("Content-Length:\r\n"), 400},
        LimitCase{"length_in_hex", post("Content-Length: 0x10\r\n"), 400},
        LimitCase{"length_beyond_64_bits", post("Content-Length: 18446744073709551616\r\n"), 400}),
    [](const auto& info) { return info.param.name; });

// The line has 70000 bytes against a limit of 65536. A reader that went on to the line's end
// before refusing would let a client make it read without bound.
TEST(RequestHead, TooLongRequestLineIsRefusedWithoutReadingOn) {
  std::string input = line_of(70000) + "Host: x\r\n\r\n";
  StringTransport t(input);
  ByteReader reader(t);
  auto r = read_request_head(reader);
  ASSERT_EQ(r.error.status, 414);
  char rest[1];
  EXPECT_GT(reader.read_some(rest, 1), 0u) << "the rest of the line stays unread";
}

TEST(RequestHead, HeadersAreCaseInsensitiveAndTheFirstOccurrenceCounts) {
  auto r = read("POST /upload?x=1 HTTP/1.1\r\nuser-agent: one\r\nUser-Agent: two\r\nX-Folded: a\r\n  b\r\n\r\nbody");
  ASSERT_EQ(r.kind, HeadResult::Kind::ok);
  EXPECT_EQ(r.head.method, "POST");
  EXPECT_EQ(r.head.target, "/upload?x=1");
  EXPECT_EQ(r.head.headers.get("User-Agent"), "one");
  EXPECT_EQ(r.head.headers.get("x-folded"), "a b");
  EXPECT_FALSE(r.head.headers.find("Missing"));
}

// A blank continuation line leaves the value as it was, so a folded
// Content-Length still reads as the number the body is framed by.
TEST(RequestHead, BlankContinuationLinesAddNothing) {
  // The tab alone on a line continues Content-Length and must not turn "3" into "3 ". In X-Folded
  // the blank line is skipped as well, so "a" and "b" are joined by one space, not two.
  auto r = read("POST d HTTP/1.0\r\nContent-Length: 3\r\n\t\r\nX-Folded: a\r\n \r\n  b\r\n\r\nabc");
  ASSERT_EQ(r.kind, HeadResult::Kind::ok);
  EXPECT_EQ(r.head.headers.get("Content-Length"), "3");
  EXPECT_EQ(r.head.content_length, 3u);
  EXPECT_EQ(r.head.headers.get("X-Folded"), "a b");
}

TEST(RequestHead, NothingSentIsAClosedConnection) { EXPECT_EQ(read("").kind, HeadResult::Kind::closed); }

TEST(RequestHead, UnsupportedMethodMessageNamesIt) {
  auto r = read("PUT / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.error.message, "Unsupported method ('PUT')");
}

TEST(RequestHead, FramingRefusalsSayWhy) {
  EXPECT_EQ(read(post("Transfer-Encoding: gzip, chunked\r\n")).error.message, "Transfer-Encoding not supported");
  EXPECT_EQ(read(post("Content-Length: 1\r\nContent-Length: 2\r\n")).error.message,
            "Conflicting Content-Length headers");
  EXPECT_EQ(read(post("Content-Length: 1x\r\n")).error.message, "Bad Content-Length");
  // Repeated headers and comma lists are checked together: three values in two headers, all 7,
  // give 7.
  EXPECT_EQ(read(post("Content-Length: 7\r\nContent-Length: 7, 7\r\n")).head.content_length, 7u);
  // A POST without a Content-Length is accepted and has an empty body.
  EXPECT_EQ(read(post("")).head.content_length, 0u);
}

}  // namespace
}  // namespace tarnwell::http

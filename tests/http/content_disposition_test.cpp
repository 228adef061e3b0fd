#include "http/content_disposition.h"

#include <gtest/gtest.h>

#include "http/url_codec.h"

namespace tarnwell::http {
namespace {

// The quoted form keeps the long-standing encoding that pages decode; the
// extended form carries the same bytes, which browsers and wget decode to the
// real name. Either way the header stays one well-formed line.
TEST(AttachmentDisposition, BothFormsCarryTheNamePercentEncoded) {
  struct Case {
    std::string name, encoded;
  };
  const Case cases[] = {
      {"plain.pdf", "plain.pdf"},
      {"my report (final).pdf", "my%20report%20%28final%29.pdf"},
      {"отчёт.pdf", "%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf"},
      {"100% a;b,c.txt", "100%25%20a%3Bb%2Cc.txt"},
      {"say \"hi\".txt", "say%20%22hi%22.txt"},
      {"back\\slash\r\n.txt", "back%5Cslash%0D%0A.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string header = attachment_disposition(c.name);
    EXPECT_EQ(header, "attachment; filename=\"" + c.encoded + "\"; filename*=UTF-8''" + c.encoded);
    EXPECT_EQ(percent_decode(c.encoded), c.name);
  }
}

}  // namespace
}  // namespace tarnwell::http

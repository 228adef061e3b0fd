#include "http/content_disposition.h"

#include <gtest/gtest.h>

#include "http/url_codec.h"

namespace tarnwell::http {
namespace {

// What a client that reads the quoted form sees, and what one that reads the
// extended form decodes: the header itself stays one well-formed line.
TEST(AttachmentDisposition, BothFormsCarryTheName) {
  struct Case {
    std::string name, quoted;
  };
  const Case cases[] = {
      {"plain.pdf", "plain.pdf"},
      {"отчёт 2024, финал.pdf", "отчёт 2024, финал.pdf"},
      {"100% a;b.txt", "100% a;b.txt"},
      {"say \"hi\".txt", "say %22hi%22.txt"},
      {"back\\slash\r\n.txt", "back%5Cslash%0D%0A.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string header = attachment_disposition(c.name);
    std::string head = "attachment; filename=\"" + c.quoted + "\"; filename*=UTF-8''";
    ASSERT_EQ(header.substr(0, head.size()), head);
    std::string extended = header.substr(head.size());
    EXPECT_EQ(extended.find_first_of(" \"';,\\\r\n()"), std::string::npos) << extended;
    EXPECT_EQ(percent_decode(extended), c.name);
  }
}

}  // namespace
}  // namespace tarnwell::http

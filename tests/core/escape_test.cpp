// Hostile values in every place a page can hold them.
#include "core/escape.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarnwell::core {
namespace {

// Shared by the HTML and the script tests, which check properties of the escaped result rather
// than one exact text per value.
const char* const HOSTILE[] = {
    "<img src=x onerror=alert(1)>.txt",
    "</script><script>alert(1)</script>",
    "it's \"quoted\" & back\\slash",
    "line\nbreak\r\tand\x01control",
    "\xe2\x80\xa8separator\xe2\x80\xa9",
    "<!-- comment --> ]]> ${x} `tick`",
    "naïve résumé 文件.pdf",
};

// Newline and tab stay as they are in text but become &#10; and &#9; in attributes. An invalid
// byte turns into U+FFFD, so \xff\xfe gives two of them.
TEST(Escape, HtmlTextAndAttributesHoldNoMarkup) {
  struct Case {
    const char* in;
    const char* text;
    const char* attr;
  };
  const Case cases[] = {
      {"<b>&'\"", "&lt;b&gt;&amp;&#x27;&quot;", "&lt;b&gt;&amp;&#x27;&quot;"},
      {"a\nb\tc", "a\nb\tc", "a&#10;b&#9;c"},
      {"plain", "plain", "plain"},
      {"bad \xff\xfe utf8", "bad \xef\xbf\xbd\xef\xbf\xbd utf8", "bad \xef\xbf\xbd\xef\xbf\xbd utf8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(html_escape(c.in), c.text) << c.in;
    EXPECT_EQ(attr_escape(c.in), c.attr) << c.in;
  }
  for (const char* h : HOSTILE) {
    for (const std::string& out : {html_escape(h), attr_escape(h)}) {
      // The ampersand is not in this set because the escapes themselves begin with it.
      EXPECT_EQ(out.find_first_of("<>\"'"), std::string::npos) << h;
    }
  }
}

TEST(Escape, JsStringsRoundTripAndCannotEndTheScript) {
  for (const char* h : HOSTILE) {
    std::string literal = js_string(h);
    // Stops the test on a shorter result, where size() - 2 below would wrap round.
    ASSERT_GE(literal.size(), 2u);
    EXPECT_EQ(literal.front(), '"');
    EXPECT_EQ(literal.back(), '"');
    std::string inner = literal.substr(1, literal.size() - 2);
    // The backslash is missing from this set because the escapes are written with it.
    EXPECT_EQ(inner.find_first_of("<>\"'&\n\r`"), std::string::npos) << h;
    EXPECT_EQ(inner.find("\xe2\x80\xa8"), std::string::npos) << h;
    // The literal is also a JSON string: it reads back as the value.
    EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), h) << h;
  }
  // \xc3 opens a two-byte sequence that "(" cannot continue, so one replacement character stands
  // for \xc3 and "(" is kept.
  EXPECT_EQ(nlohmann::json::parse(js_string("x\xc3(y")).get<std::string>(), "x\xef\xbf\xbd(y");
}

// Escaping works byte by byte: é is two bytes and gives two escapes.
TEST(Escape, UrlComponentsKeepOnlyUnreservedBytes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a b.txt", "a%20b.txt"},
      {"../x?y#z&q=1", "..%2Fx%3Fy%23z%26q%3D1"},
      {"é", "%C3%A9"},
      {"\xff", "%FF"},  // the very bytes of the name
      {"A-Z_a~z.0", "A-Z_a~z.0"},
      {"'\"<>", "%27%22%3C%3E"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_component(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tarnwell::core

/*
 * Checks the slot filler with two render calls: text values are HTML-escaped, raw values go in
 * verbatim, and a slot without a value keeps its braces.
 */
#include "web/page_template.h"

#include <gtest/gtest.h>

namespace tarnwell::web {
namespace {

TEST(PageTemplate, EscapesTextSlotsAndKeepsRawOnes) {
  EXPECT_EQ(render("<p>{{a}}</p><style>{{b}}</style>{{missing}}",
                   {text("a", "<x & 'y' \"z\">"), raw("b", "p > a {}")}),
            "<p>&lt;x &amp; &#x27;y&#x27; &quot;z&quot;&gt;</p><style>p > a {}</style>{{missing}}");
  EXPECT_EQ(render("{{a}}", {text("a", "{{a}}")}), "{{a}}") << "inserted values are not filled again";
}

}  // namespace
}  // namespace tarnwell::web

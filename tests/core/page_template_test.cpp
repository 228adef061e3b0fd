/*
 * Fills {{name}} slots from a list of values, where the helper that made a value (text, attr, js,
 * url or raw) settles how it is escaped. The tests compare whole rendered strings, so a slot
 * without a value must also come through unchanged.
 */
#include "core/page_template.h"

#include <gtest/gtest.h>

namespace tarnwell::core {
namespace {

TEST(PageTemplate, EscapesTextSlotsAndKeepsRawOnes) {
  EXPECT_EQ(render("<p>{{a}}</p><style>{{b}}</style>{{missing}}", {text("a", "<x & 'y' \"z\">"), raw("b", "p > a {}")}),
            "<p>&lt;x &amp; &#x27;y&#x27; &quot;z&quot;&gt;</p><style>p > a {}</style>{{missing}}");
  EXPECT_EQ(render("{{a}}", {text("a", "{{a}}")}), "{{a}}") << "inserted values are not filled again";
}

TEST(PageTemplate, EachSlotIsEscapedForItsPlace) {
  EXPECT_EQ(
      render("<p title=\"{{a}}\">{{t}}</p><script>var x = {{j}};</script><a href=\"/d/{{u}}\">{{r}}</a>{{missing}}",
             {attr("a", "x\"y"), text("t", "<b>"), js("j", "</script>"), url("u", "a b"), raw("r", "<i>ok</i>")}),
      "<p title=\"x&quot;y\">&lt;b&gt;</p><script>var x = \"\\u003c/script\\u003e\";</script>"
      "<a href=\"/d/a%20b\"><i>ok</i></a>{{missing}}");
}

}  // namespace
}  // namespace tarnwell::core

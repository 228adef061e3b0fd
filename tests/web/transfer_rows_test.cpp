// The transfer table's rows: limits, the empty state and hostile names.
#include "web/transfer_rows.h"

#include <gtest/gtest.h>

namespace tarnwell::web {
namespace {

// Each row gets the same fixed time, so CellsOfOneRow can compare the time cell literally, and row
// order can't come from timestamps.
store::ListedFile file(std::string name, std::uint64_t size, std::string_view type) {
  return {std::move(name), size, "2026-12-20 10:00:00", type};
}

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  // The search resumes one character past each match, not past its end, so overlapping matches
  // count too: "aa" is found twice in "aaa".
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

TEST(TransferRows, LimitAndEmptyState) {
  // Names run from e down to a, so a result sorted by name would put a.bin first and fail the
  // limit check below.
  std::vector<store::ListedFile> files = {file("e.zip", 1, "archive"), file("d.mp4", 2, "video"),
                                          file("c.png", 3, "image"),   file("b.txt", 4, "document"),
                                          file("a.bin", 5, "other")};
  struct Case {
    std::optional<std::size_t> limit;
    std::size_t rows;
  };
  // No limit gives all five rows; 4 cuts one, 5 equals the list's length, and 9 exceeds it without
  // adding rows.
  const Case cases[] = {{std::nullopt, 5}, {4, 4}, {5, 5}, {9, 5}, {1, 1}};
  for (const auto& c : cases) {
    std::string html = get_transfer_rows_html(files, c.limit);
    // The closing quote is part of the needle, so a longer class name starting with transfer-row
    // isn't counted. A failure with no limit prints 0.
    EXPECT_EQ(count(html, "class=\"transfer-row\""), c.rows) << c.limit.value_or(0);
    EXPECT_EQ(html.find("No transfers yet"), std::string::npos);
  }
  std::string four = get_transfer_rows_html(files, 4);
  EXPECT_NE(four.find("b.txt"), std::string::npos);
  EXPECT_EQ(four.find("a.bin"), std::string::npos) << "the listing's order is kept: the oldest is cut";
  EXPECT_EQ(get_transfer_rows_html({}), "<div class=\"empty-state\">No transfers yet</div>");
  EXPECT_EQ(get_transfer_rows_html({}, 4), "<div class=\"empty-state\">No transfers yet</div>");
}

TEST(TransferRows, CellsOfOneRow) {
  std::string html = get_transfer_rows_html({file("clip.mp4", 1536, "video")});
  // The size cell divides by 1024: 1536 / 1024 = 1.5. The background is the text colour plus the
  // alpha digits 20, about 13% opaque.
  for (const char* part : {"data-type=\"video\"", "style=\"background: #F472B620; color: #F472B6\"",
                           "<div class=\"transfer-name file-name\" dir=\"auto\" title=\"clip.mp4\" data-file-name=\"clip.mp4\">clip.mp4</div>", "<div class=\"transfer-type\">VIDEO</div>",
                           "<div class=\"transfer-size\">1.5 KB</div>",
                           "<span class=\"transfer-status status-completed\">Completed</span>",
                           "<div class=\"transfer-time\">2026-12-20 10:00:00</div>"})
    EXPECT_NE(html.find(part), std::string::npos) << part;
}

TEST(TransferRows, HostileNamesStayText) {
  const char* names[] = {"<img src=x onerror=alert(1)>.txt", "a\"b'c.txt", "</script><b>x</b>", "back\\slash\nline.txt",
                         "bad\xff.txt"};
  // These checks only prove that raw markup and the stray byte are absent; the exact escaped form
  // is checked after the loop.
  for (const char* name : names) {
    std::string html = get_transfer_rows_html({file(name, 1, "document")});
    EXPECT_EQ(html.find("<img"), std::string::npos) << name;
    EXPECT_EQ(html.find("<b>"), std::string::npos) << name;
    EXPECT_EQ(html.find("</script"), std::string::npos) << name;
    // The byte 0xff can't occur anywhere in valid UTF-8, so finding it would mean the name was
    // copied unrepaired.
    EXPECT_EQ(html.find("\xff"), std::string::npos) << "invalid UTF-8 is repaired";
  }
  std::string html = get_transfer_rows_html({file("a\"b'c <i>.txt", 1, "document")});
  // One name must come out escaped in both attributes and in the text. Quotes matter in the
  // attributes, where a raw one could end the value early.
  EXPECT_NE(html.find("title=\"a&quot;b&#x27;c &lt;i&gt;.txt\" data-file-name=\"a&quot;b&#x27;c &lt;i&gt;.txt\">"
                      "a&quot;b&#x27;c &lt;i&gt;.txt</div>"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnwell::web

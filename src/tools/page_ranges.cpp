/*
 * Turns a page selection into ranges that lie inside a document of known length. Tokens are read
 * from left to right: a malformed one throws, one that starts past the end is dropped, and one
 * that only ends past it is shortened. Nothing is sorted or merged, so callers must expect
 * overlapping and repeated ranges.
 */
#include "tools/page_ranges.h"

#include <charconv>
#include <string>

#include "core/text.h"
#include "tools/tool_reply.h"

namespace tarnwell::tools {

namespace {

// A decimal whole number with an optional sign. Numbers too large for 64 bits
// are clamped: they are past any page count anyway.
std::int64_t whole_number(std::string_view side) {
  std::string_view digits = side;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Only one sign is taken off above, so "--5" fails here, as does a lone "-".
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    throw bad_input("Invalid page number: " + std::string(side));
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) value = INT64_MAX;
  (void)end;
  return negative ? -value : value;
}

}  // namespace

std::vector<PageRange> parse_page_ranges(std::int64_t page_count, std::optional<std::string_view> ranges_text) {
  std::string text;
  for (char c : core::trim(ranges_text.value_or("")))
    if (c != ' ') text += c;
  if (text.empty()) {
    if (page_count < 1) throw bad_input("No valid pages selected");
    return {{1, page_count}};
  }
  std::vector<PageRange> ranges;
  std::size_t start = 0;
  // The test is <= because a trailing comma leaves start equal to the size; that last empty token
  // is skipped like the others.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string_view token = std::string_view(text).substr(start, comma - start);
    start = comma + 1;
    if (token.empty()) continue;
    std::int64_t first, last;
    // The first dash splits the token, so a leading one means an open start: with 10 pages, "-3"
    // is 1 to 3 and "8-" is 8 to 10.
    if (auto dash = token.find('-'); dash != std::string_view::npos) {
      std::string_view left = token.substr(0, dash), right = token.substr(dash + 1);
      first = left.empty() ? 1 : whole_number(left);
      last = right.empty() ? page_count : whole_number(right);
    } else {
      first = last = whole_number(token);
    }
    if (first < 1 || last < 1 || first > last) throw bad_input("Invalid page range: " + std::string(token));
    // With 10 pages, "12-15" is dropped here and "8-15" becomes 8 to 10.
    if (first > page_count) continue;
    ranges.emplace_back(first, std::min(last, page_count));
  }
  if (ranges.empty()) throw bad_input("No valid pages selected");
  return ranges;
}

}  // namespace tarnwell::tools

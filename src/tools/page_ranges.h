#pragma once
// Page-range texts such as "1-3,5,8-10": inclusive, 1-based ranges in the order
// written, clipped to the document.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwell::tools {

using PageRange = std::pair<std::int64_t, std::int64_t>;  // first, last

// Throws a bad-input ToolError: "Invalid page range: {token}", "No valid pages
// selected", or "Invalid page number: {side}" for a side that is no whole number.
std::vector<PageRange> parse_page_ranges(std::int64_t page_count, std::optional<std::string_view> ranges_text);

}  // namespace tarnwell::tools

// The streamed JSON body of the tools and the data URLs inside it: any bytes
// either parse, with every spooled string read back whole, or fail with a
// tool error; page-range texts either select ranges within the document or
// fail the same way.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/data_url.h"
#include "tools/page_ranges.h"
#include "tools/tool_json_body.h"
#include "tools/tool_reply.h"
#include "tools/tool_workspace.h"

using namespace tarnwell::tools;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto ranges = parse_page_ranges(7, text.substr(0, 64));
    for (auto [first, last] : ranges)
      if (first < 1 || last > 7 || first > last) __builtin_trap();
  } catch (const ToolError&) {
  }
  ToolWorkspace workspace("");
  try {
    JsonBody body = parse_tool_json(text, workspace, 400);
    if (body.value.is_object())
      for (auto& [key, value] : body.value.items())
        if (is_data_url(body, value)) decode_data_url(body, value, workspace);
  } catch (const ToolError&) {
  }
  return 0;
}

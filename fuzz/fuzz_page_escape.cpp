// The page escaping functions and the template filler on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/escape.h"
#include "core/page_template.h"
#include "core/text_codec.h"
#include "http/url_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwell;
  std::string input(reinterpret_cast<const char*>(data), size);
  const std::string repaired = core::utf8_replace_invalid(input);

  for (const std::string& out : {core::html_escape(input), core::attr_escape(input)}) {
    if (out.find_first_of("<>\"'") != std::string::npos) __builtin_trap();
    if (core::utf8_replace_invalid(out) != out) __builtin_trap();
  }
  const std::string literal = core::js_string(input);
  if (literal.find_first_of("<>'&\n\r") != std::string::npos) __builtin_trap();
  if (nlohmann::json::parse(literal).get<std::string>() != repaired) __builtin_trap();
  if (http::percent_decode(core::url_component(input)) != input) __builtin_trap();

  // The input as a template, and as every kind of slot value.
  (void)core::render(input, {core::text("a", input), core::raw("b", input)});
  if (input.find("{{") == std::string::npos && core::render(input, {core::text("a", "x")}) != input) __builtin_trap();
  // Filled slots add no markup of their own: the tags are the template's.
  const std::string filled =
      core::render("<p title=\"{{a}}\">{{t}}</p>", {core::attr("a", input), core::text("t", input)});
  std::size_t tags = 0;
  for (char c : filled) tags += c == '<';
  if (tags != 2) __builtin_trap();
  return 0;
}

#pragma once
// One escaping function per place a value can land in a page. Each returns
// valid UTF-8: invalid byte sequences become U+FFFD first.
#include <string>
#include <string_view>

namespace tarnwell::core {

// Text between tags: & < > " ' become entities.
std::string html_escape(std::string_view text);

// The value of a quoted attribute: as html_escape, and new lines and tabs as
// character references so the value survives untouched.
std::string attr_escape(std::string_view text);

// A JavaScript string literal, quotes included ("..."). Every character that
// could end the literal, the script element or a line is written as \uXXXX,
// so the result is safe inside <script> and inside an HTML attribute.
std::string js_string(std::string_view text);

// A URL path or query component: UTF-8 bytes percent-encoded except letters,
// digits and "-_.~" (the bytes of invalid UTF-8 are encoded as they are, so
// the link names the very file).
std::string url_component(std::string_view text);

}  // namespace tarnwell::core

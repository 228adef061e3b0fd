#pragma once
// Percent-encoding and decoding, query strings, and the path of a request target.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwell::http {

// Decodes %XX sequences (invalid ones stay as they are); with `plus_is_space`
// a "+" becomes a space, as in form-encoded queries.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// Letters, digits and "_.-~" stay; every other byte becomes %XX (upper case).
std::string percent_encode(std::string_view bytes);

// Name/value pairs of a query string, decoded, in order; pairs without a
// value keep an empty value, empty pairs are skipped.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

// The query string of a request target (after "?", up to "#"), not decoded.
std::string_view target_query(std::string_view target);

// The path component of a request target as a URL parser yields it: scheme and
// authority, query, fragment and the ";" parameters of the last segment are
// removed; nothing is decoded.
std::string parsed_path(std::string_view target);

}  // namespace tarnwell::http

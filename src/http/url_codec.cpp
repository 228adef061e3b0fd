/*
 * Splits request targets and converts percent-encoding without ever rejecting input: what does not
 * parse is kept or yields an empty result. parse_query cuts the string first and hands each piece
 * to percent_decode, while target_query and parsed_path only cut and leave the decoding to the
 * caller.
 */
#include "http/url_codec.h"

namespace tarnwell::http {
namespace {
// Returns -1 for a character that is not a hex digit, which percent_decode takes as a sign to keep
// the "%" literally.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}
}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie inside the text, so a trailing "%4" is copied unchanged. Decoding is a
    // single pass: "%2541" becomes "%41", not "A".
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

std::string percent_encode(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  // The bytes are taken as unsigned so that those above 127 give valid table indexes: 0xE9 yields
  // 14 and 9, written "%E9".
  for (unsigned char c : bytes) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                c == '.' || c == '-' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(DIGITS[c >> 4]);
      out.push_back(DIGITS[c & 15]);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    // Splitting comes before decoding, so an encoded "%26" or "%3D" stays part of its name or
    // value. "a=1&&b" gives ("a", "1") and ("b", "").
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    // Only the first "=" separates: "a=b=c" has the value "b=c".
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    out.emplace_back(percent_decode(name, true), percent_decode(value, true));
  }
  return out;
}

// The result is a view into `target` and is valid only as long as the text behind it.
std::string_view target_query(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  return rest.substr(0, rest.find('#'));
}

std::string parsed_path(std::string_view target) {
  std::string_view rest = target;
  // A scheme: letters first, then scheme characters, up to the first ":".
  if (auto colon = rest.find(':'); colon != std::string_view::npos && colon > 0) {
    std::string_view scheme = rest.substr(0, colon);
    bool is_scheme = (scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z');
    for (char c : scheme) is_scheme = is_scheme && is_scheme_char(c);
    if (is_scheme) rest.remove_prefix(colon + 1);
  }
  // An authority after "//" runs to the next "/", "?" or "#".
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto end = rest.find_first_of("/?#");
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  // This must come before the search for the last slash, or a "/" inside the query would count as
  // a path separator.
  rest = rest.substr(0, rest.find_first_of("?#"));
  // ";" parameters of the last segment.
  auto slash = rest.rfind('/');
  // Searching from the last slash leaves a ";" in earlier segments alone; without a slash the
  // whole rest is one segment.
  auto semi = rest.find(';', slash == std::string_view::npos ? 0 : slash);
  if (semi != std::string_view::npos) rest = rest.substr(0, semi);
  return std::string(rest);
}

}  // namespace tarnwell::http

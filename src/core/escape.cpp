/*
 * Turns untrusted text into forms that fit HTML text, quoted attributes, script literals and URLs.
 * The first three pass through on_valid_utf8, so their byte loops can copy multi-byte characters
 * unchanged and still give valid UTF-8. The HTML pair shares append_html and differs only in how
 * line breaks and tabs come out. url_component skips the repair and encodes the raw bytes.
 */
#include "core/escape.h"

#include "core/text_codec.h"

namespace tarnwell::core {

namespace {

bool is_valid_utf8(std::string_view text) {
  // Pure ASCII is settled here without an allocation. The first byte from 0x80 up decides by
  // comparing the whole text with its repaired copy.
  for (unsigned char c : text)
    if (c >= 0x80) return utf8_replace_invalid(text) == text;
  return true;
}

// Valid UTF-8 is used as it is; anything else is repaired once.
template <typename Fn>
std::string on_valid_utf8(std::string_view text, Fn&& fn) {
  if (is_valid_utf8(text)) return fn(text);
  std::string repaired = utf8_replace_invalid(text);
  // The view points into a local string, so fn must return text of its own and keep no reference
  // to its argument.
  return fn(std::string_view(repaired));
}

void append_html(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      // HTML parsers turn a raw CR into LF; the character reference keeps it a CR in an attribute.
      case '\r':
        out += attribute ? "&#13;" : "\r";
        break;
      case '\t':
        out += attribute ? "&#9;" : "\t";
        break;
      default:
        out.push_back(c);
    }
  }
}

void append_unicode_escape(std::string& out, unsigned code) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(HEX[(code >> shift) & 0xF]);
}

}  // namespace

std::string html_escape(std::string_view text) {
  return on_valid_utf8(text, [](std::string_view t) {
    std::string out;
    out.reserve(t.size() + 16);
    append_html(out, t, false);
    return out;
  });
}

std::string attr_escape(std::string_view text) {
  return on_valid_utf8(text, [](std::string_view t) {
    std::string out;
    out.reserve(t.size() + 16);
    append_html(out, t, true);
    return out;
  });
}

std::string js_string(std::string_view text) {
  return on_valid_utf8(text, [](std::string_view t) {
    std::string out;
    out.reserve(t.size() + 8);
    out.push_back('"');
    for (std::size_t i = 0; i < t.size(); ++i) {
      const auto c = static_cast<unsigned char>(t[i]);
      // U+2028 and U+2029 end a line in older JavaScript engines.
      if (c == 0xE2 && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(t[i + 2]) == 0xA8 || static_cast<unsigned char>(t[i + 2]) == 0xA9)) {
        append_unicode_escape(out, static_cast<unsigned char>(t[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
        // Together with the loop's own step this passes all three bytes of the character.
        i += 2;
        continue;
      }
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '"':
        case '\'':
        case '<':
        case '>':
        case '&':
        case '`':
        case '=':
          append_unicode_escape(out, c);
          break;
        default:
          if (c < 0x20 || c == 0x7F)
            append_unicode_escape(out, c);
          else
            out.push_back(static_cast<char>(c));
      }
    }
    out.push_back('"');
    return out;
  });
}

std::string url_component(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(ch);
    } else {
      // A space becomes %20. A slash becomes %2F, so a path with several parts has to be encoded
      // part by part.
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
    }
  }
  return out;
}

}  // namespace tarnwell::core

#include "http/content_disposition.h"

namespace tarnwell::http {

namespace {
constexpr char HEX[] = "0123456789ABCDEF";

void put_escape(std::string& out, unsigned char c) {
  out += '%';
  out += HEX[c >> 4];
  out += HEX[c & 15];
}

// The characters a value in the extended notation may carry as they are.
bool attr_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view OTHERS = "!#$&+-.^_`|~";
  return OTHERS.find(static_cast<char>(c)) != std::string_view::npos;
}
}  // namespace

std::string attachment_disposition(std::string_view name) {
  std::string out = "attachment; filename=\"";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
      put_escape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += "\"; filename*=UTF-8''";
  for (unsigned char c : name) {
    if (attr_char(c)) {
      out += static_cast<char>(c);
    } else {
      put_escape(out, c);
    }
  }
  return out;
}

}  // namespace tarnwell::http

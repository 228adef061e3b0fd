/*
 * Turns an address and a user agent into the values that identify and describe a browser. The
 * functions are pure text work with no shared state. fingerprint_for uses the address exactly as
 * given, so callers must pass it through normalize_ip first, or one client would get different
 * fingerprints.
 */
#include "access/client_identity.h"

#include "core/digest.h"
#include "core/text.h"

namespace tarnwell::access {

std::string fingerprint_for(std::string_view address, std::string_view user_agent) {
  std::string input(address);
  input.push_back('|');
  input += core::latin1_to_utf8(user_agent);
  std::string out(address);
  out.push_back('|');
  // Eight digest bytes give the 16 hex digits; the address stays readable in front.
  out += core::sha256_hex(input, 8);
  return out;
}

std::pair<std::string, std::string> describe_client(std::string_view user_agent) {
  std::string ua = core::to_lower(user_agent);
  auto has = [&](std::string_view part) { return core::contains(ua, part); };

  std::string browser;
  // The order matters: Edge and Opera user agents also contain "Chrome", and Chrome's contains
  // "Safari", so the narrower names are tested first.
  if (has("edg/") || has("edga/"))
    browser = "Edge";
  else if (has("opr/") || has("opera"))
    browser = "Opera";
  else if (has("chrome") && !has("chromium"))
    browser = "Chrome";
  else if (has("firefox"))
    browser = "Firefox";
  else if (has("safari") && !has("chrome"))
    browser = "Safari";
  else if (has("chromium"))
    browser = "Chromium";
  else
    browser = "Unknown";

  std::string device;
  // iPhone and iPad user agents mention "Mac OS X" and Android ones "Linux", so the mobile tests
  // must precede the desktop ones.
  if (has("ipad") || has("tablet"))
    device = "Tablet";
  else if (has("iphone"))
    device = "iPhone";
  else if (has("android"))
    device = "Android";
  else if (has("mobile"))
    device = "Mobile";
  else if (has("windows nt"))
    device = "Desktop (Windows)";
  else if (has("mac os x") || has("macintosh"))
    device = "Desktop (macOS)";
  else if (has("linux"))
    device = "Desktop (Linux)";
  else
    device = "Desktop";
  return {device, browser};
}

std::string normalize_ip(std::string_view ip) {
  if (ip.empty()) return {};
  std::string_view trimmed = core::trim(ip);
  if (trimmed.starts_with("::ffff:")) trimmed.remove_prefix(7);
  return std::string(trimmed);
}

}  // namespace tarnwell::access

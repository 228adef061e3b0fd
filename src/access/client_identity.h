#pragma once
// Who a browser is: its fingerprint (address plus a digest of address and user
// agent) and the device and browser labels read from its user agent.
#include <string>
#include <string_view>
#include <utility>

namespace tarnwell::access {

// "{address}|{16 lower-case hex digits of SHA-256 over address|user_agent}".
// The user agent holds header bytes as sent; each byte counts as one ISO-8859-1
// character, so bytes above 0x7F enter the digest in their UTF-8 form.
std::string fingerprint_for(std::string_view address, std::string_view user_agent);

// (device label, browser label), e.g. ("Android", "Chrome").
std::pair<std::string, std::string> describe_client(std::string_view user_agent);

// Trims white space and cuts a leading "::ffff:"; empty input stays empty.
std::string normalize_ip(std::string_view ip);

}  // namespace tarnwell::access

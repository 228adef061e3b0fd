/*
 * Checks the functions that turn request data into a client identity: the fingerprint, the device
 * and browser labels, and the address clean-up. Fingerprints are compared with a digest computed
 * here directly through OpenSSL, so the expected value does not come from the code under test. The
 * labels run from a table, one test per row.
 */
#include "access/client_identity.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

namespace tarnwell::access {
namespace {

// The first 8 bytes of the SHA-256 digest as 16 lower-case hex digits.
std::string sha_prefix(const std::string& input) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), d);
  char hex[17];
  // Each call writes two digits and a terminator, which the next call overwrites. The last
  // terminator lands at index 16, hence the 17 bytes.
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

TEST(Fingerprint, IsAddressBarAndSixteenHexDigitsOfTheDigest) {
  std::string fp = fingerprint_for("192.168.1.7", "Mozilla/5.0");
  // The address counts twice: in clear before the bar, and again inside the digested text.
  EXPECT_EQ(fp, "192.168.1.7|" + sha_prefix("192.168.1.7|Mozilla/5.0"));
  EXPECT_EQ(fp, fingerprint_for("192.168.1.7", "Mozilla/5.0")) << "stable";
  EXPECT_NE(fp, fingerprint_for("192.168.1.8", "Mozilla/5.0"));
  EXPECT_NE(fp, fingerprint_for("192.168.1.7", "Mozilla/5.1"));
  // With no user agent the digested text still ends in the bar.
  EXPECT_EQ(fingerprint_for("10.0.0.1", ""), "10.0.0.1|" + sha_prefix("10.0.0.1|"));
}

TEST(Fingerprint, HeaderBytesEnterTheDigestAsLatin1Characters) {
  // The byte 0xE9 of a header is the character é, two bytes in UTF-8.
  EXPECT_EQ(fingerprint_for("10.0.0.1", "caf\xE9"), "10.0.0.1|" + sha_prefix("10.0.0.1|caf\xC3\xA9"));
}

struct LabelCase {
  const char* user_agent;
  const char* device;
  const char* browser;
};
// GoogleTest finds this overload by argument-dependent lookup and names a case by its user agent
// instead of dumping the struct's bytes.
void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.user_agent; }


class Labels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(Labels, DeviceAndBrowser) {
  auto [device, browser] = describe_client(GetParam().user_agent);
  EXPECT_EQ(device, GetParam().device) << GetParam().user_agent;
  EXPECT_EQ(browser, GetParam().browser) << GetParam().user_agent;
}

// Many user agents name several browsers, so the rows fix which token wins: Edg and OPR over
// Chrome, Chromium over Chrome, Chrome over Safari. CriOS is no token of its own and falls to
// Safari. For devices, Tablet wins over Android, and iPhone over the "Mac OS X" in the same text.
INSTANTIATE_TEST_SUITE_P(
    UserAgents, Labels,
    ::testing::Values(
        LabelCase{"", "Desktop", "Unknown"},
        LabelCase{"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 "
                  "Safari/537.36 Edg/120.0",
                  "Desktop (Windows)", "Edge"},
        LabelCase{"Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 Chrome/120 Mobile Safari/537.36 EdgA/120",
                  "Android", "Edge"},
        LabelCase{"Mozilla/5.0 (Linux; Android 13; SM-S901B) AppleWebKit/537.36 Chrome/112.0 Mobile Safari/537.36",
                  "Android", "Chrome"},
        LabelCase{"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 CriOS/120.0 "
                  "Mobile/15E148 Safari/604.1",
                  "iPhone", "Safari"},
        LabelCase{"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Version/17.0 Safari/605.1.15",
                  "Desktop (macOS)", "Safari"},
        LabelCase{"Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) Safari/604.1", "Tablet", "Safari"},
        LabelCase{"Mozilla/5.0 (Linux; Android 13; Tablet) Firefox/120.0", "Tablet", "Firefox"},
        LabelCase{"Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36 OPR/105.0", "Desktop (Linux)",
                  "Opera"},
        LabelCase{"Mozilla/5.0 (X11; Linux x86_64) Chromium/120.0 Chrome/120.0 Safari/537.36", "Desktop (Linux)",
                  "Chromium"},
        LabelCase{"Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0",
                  "Desktop (Linux)", "Firefox"},
        LabelCase{"SomePhone/1.0 Mobile", "Mobile", "Unknown"}, LabelCase{"curl/7.88.1", "Desktop", "Unknown"}));

TEST(NormalizeIp, TrimsAndCutsTheMappedPrefix) {
  // The IPv4-mapped form, in which an IPv6 socket reports an IPv4 client.
  EXPECT_EQ(normalize_ip("::ffff:192.168.1.7"), "192.168.1.7");
  EXPECT_EQ(normalize_ip("  10.0.0.1 "), "10.0.0.1");
  EXPECT_EQ(normalize_ip(""), "");
  EXPECT_EQ(normalize_ip("::FFFF:1.2.3.4"), "::FFFF:1.2.3.4") << "only the exact lower-case prefix";
}

}  // namespace
}  // namespace tarnwell::access

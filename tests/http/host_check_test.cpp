// Host header values: how they are read, and which of them name this server.
#include "http/host_check.h"

#include <gtest/gtest.h>

#include "http/local_host.h"

namespace tarnwell::http {
namespace {

// Each value goes through parse_host_header and comes back as a bare name plus a flag for address
// literals. The accepted rows fix the normal form: outer spaces go, the port goes, one trailing
// dot goes and letters become lower case, so "files.example.:8080" reads as files.example.
// Brackets stay on an IPv6 literal. An empty or blank value is accepted as an empty name, which is
// not the same as being refused.
TEST(HostCheck, HostHeadersAreReadAsTheirName) {
  struct Case {
    std::string_view value;
    const char* name;  // nullptr: not a host[:port]
    bool ip_literal;
  };
  const Case cases[] = {
      {"", "", false},
      {"  ", "", false},
      {"192.168.1.5", "192.168.1.5", true},
      {" 192.168.1.5:8080 ", "192.168.1.5", true},
      {"127.0.0.1.", "127.0.0.1", true},
      {"[::1]", "[::1]", true},
      {"[::1]:8080", "[::1]", true},
      {"[FE80::1]:80", "[fe80::1]", true},
      {"Files.Example:8080", "files.example", false},
      {"files.example.:8080", "files.example", false},
      {"pc:", "pc", false},
      {"under_score.lan", "under_score.lan", false},
      {"1.2.3", "1.2.3", false},  // no dotted quad: a name like any other
      {"::1", nullptr, false},
      {"[::1", nullptr, false},
      {"[::1]8080", nullptr, false},
      {"[not-v6]:80", nullptr, false},
      {"[::1]:http", nullptr, false},
      {std::string_view("[::\0]:80", 8), nullptr, false},
      {std::string_view("10.0.0.1\0.evil", 15), nullptr, false},
      {"evil.example:99999", nullptr, false},
      {"evil.example:80:80", nullptr, false},
      {"evil.example:-1", nullptr, false},
      {":8080", nullptr, false},
      {".", nullptr, false},
      {"a..b", nullptr, false},
      {".evil.example", nullptr, false},
      {"evil.example..", nullptr, false},
      {"evil example", nullptr, false},
      {"evil.example/x", nullptr, false},
      {"user@evil.example", nullptr, false},
      {"\"><script>", nullptr, false},
      {"b\xc3\xbc"
       "cher.example",
       nullptr, false},
  };
  for (const auto& c : cases) {
    auto host = parse_host_header(c.value);
    // Rows without a name end here, since c.name is null and must not reach the comparisons below.
    // The failure message may read host->name because it is built just when the expectation fails,
    // which is when host holds a value.
    if (!c.name) {
      EXPECT_FALSE(host) << c.value << " gave " << host->name;
      continue;
    }
    // This has to be an ASSERT: the next two lines dereference host, which would be undefined on
    // an empty optional.
    ASSERT_TRUE(host) << c.value;
    EXPECT_EQ(host->name, c.name) << c.value;
    EXPECT_EQ(host->ip_literal, c.ip_literal) << c.value;
  }
}

// The result has the same form as a parsed Host header, lower case, without port and with IPv6
// brackets kept, so the two can be compared directly. User info before the @ is dropped, as are
// path, query and fragment. A URL without a scheme, without a host or with a host that does not
// parse gives an empty string.
TEST(HostCheck, UrlHostIsTheNameOfItsAuthority) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://Tunnel.Example/", "tunnel.example"},
      {"https://tunnel.example:8443/path?q#f", "tunnel.example"},
      {"http://user:pw@tunnel.example", "tunnel.example"},
      {"https://[2001:db8::1]:443/", "[2001:db8::1]"},
      {"https://tunnel.example?x", "tunnel.example"},
      {"tunnel.example", ""},
      {"", ""},
      {"https://", ""},
      {"https://bad host/", ""},
  };
  for (auto [url, host] : cases) EXPECT_EQ(url_host(url), host) << url;
}

// A host is the machine's own if it equals the machine name, its first label, or that label under
// local, lan or home.arpa. With machine pc.corp.example, the names pc.corp.example, pc and
// pc.local all match. The comparison ignores the case of the machine name, and an empty string on
// either side matches nothing.
TEST(HostCheck, OwnNamesAreTheHostNameItsFirstLabelAndLanDomains) {
  struct Case {
    const char* host;
    const char* machine;
    bool own;
  };
  // The refused rows guard against loose matching: xpc and evil-pc.local merely contain the name,
  // and pc.local.evil.example has the right beginning but goes on after the LAN domain.
  const Case cases[] = {
      {"pc", "PC", true},
      {"pc.local", "pc", true},
      {"pc.lan", "pc", true},
      {"pc.home.arpa", "pc", true},
      {"pc.corp.example", "pc.corp.example", true},
      {"pc", "pc.corp.example", true},
      {"pc.local", "pc.corp.example", true},
      {"pc.example", "pc", false},
      {"pc.local.evil.example", "pc", false},
      {"evil-pc.local", "pc", false},
      {"xpc", "pc", false},
      {"pc", "", false},
      {"", "pc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_name(c.host, c.machine), c.own) << c.host << " on " << c.machine;
}

TEST(HostCheck, ServedHostsAreLiteralsLocalhostOwnAllowedAndTunnelNames) {
  // Entries are written as a user might type them, and are expected to match after the same
  // clean-up as a Host header: "nas.example:8080" also admits nas.example:9000, because ports do
  // not count. "::bad" is no valid host and must not keep the other entries from matching.
  const std::set<std::string> allowed = {"Files.Home.Example", "nas.example:8080", "trailing.example.", "::bad"};
  HostRules rules;
  rules.machine = "pc";
  // The rules hold a pointer to the set, so the set has to outlive them and the copy made below.
  rules.allowed = &allowed;
  HostRules through_tunnel = rules;
  through_tunnel.tunnel_host = "tunnel.example";
  struct Case {
    const char* host;
    bool served;
    bool served_through_tunnel;
  };
  // The two columns differ in one row, tunnel.example: setting tunnel_host adds that name and
  // changes no other answer here.
  const Case cases[] = {
      {"", true, true},
      {"10.0.0.7:8080", true, true},
      {"[::1]:8080", true, true},
      {"LocalHost:8080", true, true},
      {"localhost.", true, true},
      {"PC.local:8080", true, true},
      {"files.home.example", true, true},
      {"nas.example:9000", true, true},
      {"trailing.example", true, true},
      {"tunnel.example", false, true},
      {"evil.example:8080", false, false},
      {"localhost.evil.example", false, false},
      {"pc.evil.example", false, false},
      {"10.0.0.7.evil.example", false, false},
      {"home.example", false, false},
      {"::1", false, false},
      {"evil.example:99999", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_is_served(c.host, rules), c.served) << c.host;
    EXPECT_EQ(host_is_served(c.host, through_tunnel), c.served_through_tunnel) << c.host << " through the tunnel";
  }
  // Without a list only the machine's own names and literals.
  EXPECT_FALSE(host_is_served("files.home.example", HostRules{}));
  EXPECT_TRUE(host_is_served("127.0.0.1", HostRules{}));
}

// This check takes no rules, so neither the machine name nor an allowed list plays a part: an
// empty host, localhost and address literals pass, even a LAN address such as 192.168.1.5.
TEST(HostCheck, LoopbackRequestsNamingAnotherHostAreNotLocal) {
  for (const char* host : {"", "127.0.0.1:8080", "localhost", "[::1]", "192.168.1.5"})
    EXPECT_TRUE(host_names_this_machine(host)) << host;
  // A value that does not parse counts as another host, so "localhost:x" fails although it begins
  // with localhost.
  for (const char* host : {"evil.example", "localhost.evil.example", "::1", "localhost:x"})
    EXPECT_FALSE(host_names_this_machine(host)) << host;
}

}  // namespace
}  // namespace tarnwell::http

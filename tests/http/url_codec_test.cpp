/*
 * Checks how request targets are cut and decoded: the path without its extras, percent coding both
 * ways, and query pairs. Each test compares literal inputs with exact results, including malformed
 * ones. Decoding is a step of its own, as parsed_path leaves escapes alone.
 */
#include "http/url_codec.h"

#include <gtest/gtest.h>

namespace tarnwell::http {
namespace {

TEST(ParsedPath, DropsQueryFragmentParametersAndAuthority) {
  const std::pair<const char*, const char*> cases[] = {
      {"/files", "/files"},
      {"/files?view=1", "/files"},
      {"/files#top", "/files"},
      {"/files;jsessionid=1?x", "/files"},
      {"/a;b/files", "/a;b/files"},  // only the last segment's parameters go
      {"/tools/merge-pdf?x=%2F", "/tools/merge-pdf"},
      {"/my%20file", "/my%20file"},  // not decoded
      {"http://host:8080/files?x", "/files"},
      {"//evil.example/files", "/files"},
      {"", ""},
      {"?x=1", ""},
  };
  for (auto [target, path] : cases) EXPECT_EQ(parsed_path(target), path) << target;
}

TEST(PercentCoding, EncodesEveryByteButTheUnreservedOnes) {
  EXPECT_EQ(percent_encode("my report (final).pdf"), "my%20report%20%28final%29.pdf");
  EXPECT_EQ(percent_encode("a_b.c-d~e"), "a_b.c-d~e");
  EXPECT_EQ(percent_encode("\xC3\xA9/\\"), "%C3%A9%2F%5C");
  // Lower-case digits decode too, while "%zz" and the cut-off "%4" stay as they are.
  EXPECT_EQ(percent_decode("%C3%A9%2f%zz%4"), "\xC3\xA9/%zz%4");
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  EXPECT_EQ(percent_decode("a+b", true), "a b");
  // The explicit length is needed because the text starts with a NUL byte.
  EXPECT_EQ(percent_decode("%00x"), std::string("\0x", 2));
  for (std::string s : {std::string("hello world"), std::string("\x01\xff%+&="), std::string()})
    EXPECT_EQ(percent_decode(percent_encode(s)), s);
}

TEST(Query, PairsAreDecodedInOrder) {
  auto q = parse_query("name=a%20b&x&&y=1+2&name=c");
  // Five pieces give four pairs: the empty one between "&&" is dropped, but "x" stays with an
  // empty value.
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[0], std::make_pair(std::string("name"), std::string("a b")));
  EXPECT_EQ(q[1], std::make_pair(std::string("x"), std::string()));
  EXPECT_EQ(q[2].second, "1 2");
  EXPECT_EQ(q[3].second, "c");
  EXPECT_EQ(target_query("/api/files?t=5#frag"), "t=5");
  EXPECT_EQ(target_query("/api/files"), "");
}

}  // namespace
}  // namespace tarnwell::http

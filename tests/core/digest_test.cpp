/*
 * Checks that sha256_hex gives the lowercase hex of a SHA-256 digest cut to the asked length, by
 * running a table of inputs through one comparison.
 */
#include "core/digest.h"

#include <gtest/gtest.h>

namespace tarnwell::core {
namespace {

TEST(Digest, Sha256MatchesTheStandardVectors) {
  struct Case {
    std::string_view text;
    // Counts digest bytes, not hex digits: 8 gives 16 digits.
    std::size_t bytes;
    std::string hex;
  };
  const Case cases[] = {
      {"", 32, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", 32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abc", 8, "ba7816bf8f01cfea"},
      {"abc", 40, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},  // at most the digest
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.text, c.bytes), c.hex) << c.text << " " << c.bytes;
}

}  // namespace
}  // namespace tarnwell::core

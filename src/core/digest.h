#pragma once
// SHA-256 with the digest looked up once: asking the crypto library for the
// algorithm on every call cost more than hashing a short text.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwell::core {

std::array<unsigned char, 32> sha256(std::string_view data);
// The first `bytes` bytes of the digest (at most 32) in lower-case hex.
std::string sha256_hex(std::string_view data, std::size_t bytes);

}  // namespace tarnwell::core

/*
 * Draws bytes from OpenSSL's random generator and writes them as hex, either as plain random text
 * or with the fixed bits of a version-4 UUID.
 */
#include "core/random_id.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace tarnwell::core {
namespace {
std::string to_hex(const unsigned char* data, std::size_t size) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(DIGITS[data[i] >> 4]);
    out.push_back(DIGITS[data[i] & 15]);
  }
  return out;
}

void fill_random(unsigned char* data, std::size_t size) {
  // Throwing here keeps an unfilled buffer from ever becoming an identifier.
  if (RAND_bytes(data, static_cast<int>(size)) != 1) throw std::runtime_error("no random bytes available");
}
}  // namespace

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> data(bytes);
  fill_random(data.data(), bytes);
  return to_hex(data.data(), bytes);
}

std::string uuid4_hex() {
  unsigned char data[16];
  fill_random(data, sizeof data);
  // The high digit becomes the version: 0xAB turns into 0x4B.
  data[6] = static_cast<unsigned char>((data[6] & 0x0F) | 0x40);
  // The top two bits become 10, so 0xFF turns into 0xBF and this byte's first digit is 8, 9, a or
  // b.
  data[8] = static_cast<unsigned char>((data[8] & 0x3F) | 0x80);
  return to_hex(data, sizeof data);
}

}  // namespace tarnwell::core

/*
 * Hashes bytes with SHA-256 through OpenSSL and writes the front of a digest as hex. sha256_hex
 * builds on sha256, which combines one algorithm object for the whole process with one reusable
 * context per thread, so threads never share a running hash.
 */
#include "core/digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace tarnwell::core {

namespace {
const EVP_MD* sha256_algorithm() {
  // Fetched on the first call and kept until the process ends. A failed fetch stays null, so later
  // calls throw as well.
  static EVP_MD* algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (!algorithm) throw std::runtime_error("SHA-256 is not available");
  return algorithm;
}
}  // namespace

std::array<unsigned char, 32> sha256(std::string_view data) {
  // One context a thread, started again for every text: a new context each
  // time cost its allocations.
  thread_local std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  if (!context || !EVP_DigestInit_ex2(context.get(), sha256_algorithm(), nullptr) ||
      !EVP_DigestUpdate(context.get(), data.data(), data.size()) ||
      !EVP_DigestFinal_ex(context.get(), digest.data(), &size) || size != digest.size())
    throw std::runtime_error("SHA-256 failed");
  return digest;
}

std::string sha256_hex(std::string_view data, std::size_t bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  auto digest = sha256(data);
  std::string out;
  // The clamp makes 40 give all 64 digits, and 0 gives empty text.
  for (std::size_t i = 0; i < std::min(bytes, digest.size()); ++i) {
    out.push_back(HEX[digest[i] >> 4]);
    out.push_back(HEX[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace tarnwell::core

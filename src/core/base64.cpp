#include "core/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

namespace tarnwell::core {

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // EVP_EncodeBlock takes an int length: encode in whole 3-byte groups.
  constexpr std::size_t STEP = (INT_MAX / 4 / 3) * 3;
  while (!bytes.empty()) {
    std::size_t take = std::min(bytes.size(), STEP);
    std::size_t at = out.size();
    out.resize(at + (take + 2) / 3 * 4 + 1);  // room for the NUL it writes
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(take));
    out.resize(at + static_cast<std::size_t>(written));
    bytes.remove_prefix(take);
  }
  return out;
}

}  // namespace tarnwell::core

#pragma once
// Random identifiers from the system's cryptographic generator.
#include <cstddef>
#include <string>

namespace tarnwell::core {

// `bytes` random bytes as lower-case hex (2 * bytes digits).
std::string random_hex(std::size_t bytes);

// A random version-4 UUID written as 32 hex digits, no dashes.
std::string uuid4_hex();

}  // namespace tarnwell::core

#include "store/free_space.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "store/size_format.h"

namespace tarnwell::store {

std::optional<std::uint64_t> usable_space(const std::filesystem::path& dir, std::uint64_t reserve) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts blocks of f_frsize bytes open to unprivileged users; widening first keeps the
  // product in 64 bits.
  std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  return free > reserve ? free - reserve : 0;
}

std::string not_enough_space(std::uint64_t needed, std::uint64_t free) {
  return "Not enough space on the server: " + human_size(needed) + " needed, " + human_size(free) + " free";
}

// EDQUOT means a used-up quota, which can happen while the volume still has room.
bool is_out_of_space(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace tarnwell::store

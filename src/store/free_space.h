#pragma once
// Whether an upload fits on the volume of the shared folder, keeping a reserve
// free for the system and the program's own files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwell::store {

inline constexpr std::uint64_t SPACE_RESERVE = 64ULL << 20;  // 64 MiB

// What the volume holding `dir` can still take beyond `reserve` (0 when it has
// less); nullopt when the system cannot tell.
std::optional<std::uint64_t> usable_space(const std::filesystem::path& dir, std::uint64_t reserve);

// "Not enough space on the server: {needed} needed, {free} free", sizes as the
// page shell writes them.
std::string not_enough_space(std::uint64_t needed, std::uint64_t free);

// True for the errors of a full volume.
bool is_out_of_space(int error);

}  // namespace tarnwell::store

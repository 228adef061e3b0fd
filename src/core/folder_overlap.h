#pragma once
// Whether two folders are one, or one lies inside the other, as the file
// system sees them: links resolved, folders not made yet included.
#include <filesystem>

namespace tarnwell::core {

// `path` absolute, with every link of its longest existing part resolved and
// the rest (not there yet) appended without "." and "..".
std::filesystem::path resolved_path(const std::filesystem::path& path);

// True when `a` and `b` resolve to the same folder, or one is inside the other.
bool folders_overlap(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tarnwell::core

#pragma once
// Whole-file replacement that never leaves a truncated file behind: the text is
// written to a temporary file in the same folder, flushed to disk and renamed
// over the old file.
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwell::core {

// The mode of the files of the data folder: for their owner alone.
inline constexpr unsigned PRIVATE_FILE_MODE = 0600;

// Returns empty text on success, otherwise the reason of the failure. The
// file gets `mode` (before the umask).
std::string write_file_atomically(const std::filesystem::path& path, std::string_view text, unsigned mode = 0644);

// Reads a whole file; false when it is missing or unreadable.
bool read_whole_file(const std::filesystem::path& path, std::string& out);

}  // namespace tarnwell::core

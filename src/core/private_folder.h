#pragma once
// The data folder is for its owner alone: the folder and its subfolders are
// 0700, its files 0600. What other users could reach before is closed at start.
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwell::core {

// Takes group and other access away from `dir` itself (to 0700), from each
// file directly in it (to 0600) and from each folder directly in it (to
// 0700). Links are never followed, so a link that points elsewhere leaves
// its target alone; other kinds of entries are left as they are. Returns what
// changed, "" standing for `dir` itself and folders ending in "/", in the
// order of their names. Entries that cannot be changed are skipped.
std::vector<std::string> make_folder_private(const std::filesystem::path& dir);

// The log line for what make_folder_private changed, or "" when nothing did.
std::string private_folder_line(const std::vector<std::string>& changed);

}  // namespace tarnwell::core

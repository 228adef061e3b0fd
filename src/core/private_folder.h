#pragma once
// The data folder is for its owner alone: the folder and its subfolders are
// 0700, its files 0600. What other users could reach before is closed at start.
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwell::core {

// Takes group and other access away from `dir` itself (to 0700) and from
// each of `own_entries` in it, the files and folders the program keeps there:
// a file to 0600, a folder to 0700. Nothing else in the folder is touched (it
// may be a folder of the user's, such as the home folder), and links are never
// followed, so a link that points elsewhere leaves its target alone. Returns
// what changed, "" standing for `dir` itself and folders ending in "/", in the
// order of their names. Entries that are missing or cannot be changed are
// skipped.
std::vector<std::string> make_folder_private(const std::filesystem::path& dir,
                                             const std::vector<std::string>& own_entries);

// The files and folders the program keeps in its data folder.
std::vector<std::string> data_folder_entries();

// The log line for what make_folder_private changed, or "" when nothing did.
std::string private_folder_line(const std::vector<std::string>& changed);

}  // namespace tarnwell::core

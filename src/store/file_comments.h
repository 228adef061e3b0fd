#pragma once
// Comments on shared files, keyed by file name: one store for the process,
// guarded by one lock, written whole to file_comments.json (readable UTF-8)
// after every change.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnwell::store {

inline constexpr std::size_t MAX_COMMENT_CHARS = 1000;
inline constexpr std::size_t MAX_AUTHOR_CHARS = 120;
// A name the file system can hold.
inline constexpr std::size_t MAX_COMMENT_NAME_BYTES = 255;
// Comments kept per file; a thousand short notes is more than any file gathers.
inline constexpr std::size_t MAX_COMMENTS_PER_FILE = 1000;

// Whether a name is a file of the shared folder's listing.
using FileListed = std::function<bool(std::string_view name)>;

// File name -> comment records in the order they were added. Records keep any
// other fields they were loaded with.
extern nlohmann::ordered_json FILE_COMMENTS;
extern std::mutex FILE_COMMENTS_LOCK;

// Where the store is saved; set by load_file_comments.
const std::filesystem::path& file_comments_path();

// Replaces the store with the contents of `path` and saves there from now on.
void load_file_comments(const std::filesystem::path& path);

// Writes `store` to the store's file; a failure is printed and otherwise ignored.
// The caller holds FILE_COMMENTS_LOCK.
void save_file_comments(const nlohmann::ordered_json& store);

nlohmann::ordered_json get_comments_for_file(std::string_view filename);
// (true, the new record) or (false, message). A comment is kept only on a
// name that `listed` knows, and refused once its file has MAX_COMMENTS_PER_FILE.
std::pair<bool, nlohmann::ordered_json> add_comment_for_file(std::string_view filename, std::string_view text,
                                                             std::string_view author, const FileListed& listed);
void delete_comments_for_file(std::string_view filename);
std::tuple<bool, std::string, std::size_t> delete_comment_items(std::string_view filename,
                                                                const std::vector<std::string>& ids);

// Comment counts of every name that has comments, taken under the lock.
std::unordered_map<std::string, std::size_t> comment_counts();

}  // namespace tarnwell::store

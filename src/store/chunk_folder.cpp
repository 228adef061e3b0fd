#include "store/chunk_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "store/staged_file.h"

namespace tarnwell::store {

namespace fs = std::filesystem;

namespace {

bool id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The index of a name "chunk_{i}" written without leading zeros.
std::optional<std::uint64_t> chunk_index(std::string_view name) {
  if (name.size() <= 6 || name.substr(0, 6) != "chunk_") return std::nullopt;
  auto digits = name.substr(6);
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  std::uint64_t i = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return i;
}
}  // namespace

std::optional<std::string> file_id_problem(std::string_view id) {
  if (id.empty()) return "file_id is required";
  if (id.size() > MAX_FILE_ID_LENGTH)
    return "file_id is too long: at most " + std::to_string(MAX_FILE_ID_LENGTH) + " characters";
  if (!std::all_of(id.begin(), id.end(), id_character)) return "file_id may hold only letters, digits, \"-\" and \"_\"";
  return std::nullopt;
}

fs::path chunk_folder(const fs::path& staging_dir, std::string_view id) {
  return staging_dir / ("chunk_" + std::string(id));
}

std::string chunk_file_name(std::uint64_t index) { return "chunk_" + std::to_string(index); }

std::optional<ChunkAnnouncement> read_announcement(const fs::path& folder) {
  std::string text;
  if (!core::read_whole_file(folder / ANNOUNCEMENT_FILE, text)) return std::nullopt;
  return parse_announcement(text);
}

std::optional<ChunkAnnouncement> parse_announcement(std::string_view text) {
  auto data = nlohmann::json::parse(text, nullptr, false);
  if (!data.is_object()) return std::nullopt;
  auto total = data.find("total");
  auto filename = data.find("filename");
  if (total == data.end() || !total->is_number_unsigned() || filename == data.end() || !filename->is_string())
    return std::nullopt;
  return ChunkAnnouncement{total->get<std::uint64_t>(), filename->get<std::string>()};
}

void write_announcement(const fs::path& folder, const ChunkAnnouncement& announcement) {
  nlohmann::ordered_json data;
  data["total"] = announcement.total;
  data["filename"] = announcement.filename;
  errno = 0;
  std::string error = core::write_file_atomically(folder / ANNOUNCEMENT_FILE, data.dump());
  // The text names the failed step; errno still holds its cause.
  if (!error.empty()) throw SystemError("Cannot start the upload", errno ? errno : EIO);
}

std::map<std::uint64_t, std::uint64_t> held_chunks(const fs::path& folder, std::uint64_t below) {
  std::map<std::uint64_t, std::uint64_t> held;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return held;
  int dfd = ::dirfd(dir);
  while (struct dirent* entry = ::readdir(dir)) {
    auto index = chunk_index(entry->d_name);
    if (!index || *index >= below) continue;
    struct stat st {};
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    held[*index] = static_cast<std::uint64_t>(st.st_size);
  }
  ::closedir(dir);
  return held;
}

FolderUse folder_use(const fs::path& folder) {
  FolderUse use;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) use.newest = st.st_mtim.tv_sec;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return use;
  int dfd = ::dirfd(dir);
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    use.newest = std::max(use.newest, st.st_mtim.tv_sec);
    if (S_ISREG(st.st_mode)) use.bytes += static_cast<std::uint64_t>(st.st_size);
  }
  ::closedir(dir);
  return use;
}

}  // namespace tarnwell::store

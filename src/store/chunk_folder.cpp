/*
 * Keeps the state of a chunked upload on disk, mostly in the names of directory entries, so that a
 * scan of the folder recovers which chunks are held. The announcement is the one part stored as
 * JSON, and it is read back strictly. Chunks count either through their own files or through marks
 * beside the data file, and held_chunks merges the two. Nothing here is kept in memory between
 * calls and no lock is taken.
 */
#include "store/chunk_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/file_sync.h"
#include "core/random_id.h"
#include "store/staged_file.h"

namespace tarnwell::store {

namespace fs = std::filesystem;

namespace {

bool id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A number written in decimal without leading zeros, the whole of `digits`.
std::optional<std::uint64_t> plain_number(std::string_view digits) {
  // Refusing leading zeros gives each number one spelling: "0" and "12" pass, "012" does not. A
  // sign, trailing text or a value above 64 bits fails in the check after from_chars.
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// The index of a name "chunk_{i}".
std::optional<std::uint64_t> chunk_index(std::string_view name) {
  if (name.size() <= 6 || name.substr(0, 6) != "chunk_") return std::nullopt;
  return plain_number(name.substr(6));
}
}  // namespace

std::optional<std::string> file_id_problem(std::string_view id) {
  if (id.empty()) return "file_id is required";
  if (id.size() > MAX_FILE_ID_LENGTH)
    return "file_id is too long: at most " + std::to_string(MAX_FILE_ID_LENGTH) + " characters";
  // With no "/" or "." among the allowed characters, an accepted id stays a single path component
  // when chunk_folder appends it to the staging folder.
  if (!std::all_of(id.begin(), id.end(), id_character)) return "file_id may hold only letters, digits, \"-\" and \"_\"";
  return std::nullopt;
}

fs::path chunk_folder(const fs::path& staging_dir, std::string_view id) {
  return staging_dir / ("chunk_" + std::string(id));
}

std::string chunk_file_name(std::uint64_t index) { return "chunk_" + std::to_string(index); }

std::string placed_marker_name(std::uint64_t index, std::uint64_t size) {
  return "placed_" + std::to_string(index) + "_" + std::to_string(size);
}

// "placed_3_1000" gives index 3 and size 1000. The split is at the first "_" after the prefix, so
// in "placed_3_4_5" the size would be "4_5", which plain_number refuses.
std::optional<PlacedMarker> parse_placed_marker(std::string_view name) {
  if (name.size() <= 7 || name.substr(0, 7) != "placed_") return std::nullopt;
  name.remove_prefix(7);
  auto separator = name.find('_');
  if (separator == std::string_view::npos) return std::nullopt;
  auto index = plain_number(name.substr(0, separator));
  auto size = plain_number(name.substr(separator + 1));
  if (!index || !size) return std::nullopt;
  return PlacedMarker{*index, *size};
}

std::optional<ChunkAnnouncement> read_announcement(const fs::path& folder) {
  std::string text;
  if (!core::read_whole_file(folder / ANNOUNCEMENT_FILE, text)) return std::nullopt;
  return parse_announcement(text);
}

std::optional<ChunkAnnouncement> parse_announcement(std::string_view text) {
  // With exceptions turned off, broken JSON comes back as a discarded value, which the is_object
  // test refuses along with arrays and plain values.
  auto data = nlohmann::json::parse(text, nullptr, false);
  if (!data.is_object()) return std::nullopt;
  auto total = data.find("total");
  auto filename = data.find("filename");
  if (total == data.end() || !total->is_number_unsigned() || filename == data.end() || !filename->is_string())
    return std::nullopt;
  ChunkAnnouncement announcement{total->get<std::uint64_t>(), filename->get<std::string>(), std::nullopt,
                                 std::nullopt, std::nullopt};
  // The optional fields may be absent, but one of the wrong type voids the whole announcement.
  // Ignoring a malformed `client`, for instance, would leave it unset, and open_to would then
  // admit every device.
  auto chunk_size = data.find("chunk_size");
  if (chunk_size != data.end()) {
    if (!chunk_size->is_number_unsigned()) return std::nullopt;
    announcement.chunk_size = chunk_size->get<std::uint64_t>();
  }
  auto client = data.find("client");
  if (client != data.end()) {
    if (!client->is_string()) return std::nullopt;
    announcement.client = client->get<std::string>();
  }
  auto joined = data.find("joined");
  if (joined != data.end()) {
    if (!joined->is_object()) return std::nullopt;
    auto name = joined->find("filename");
    auto size = joined->find("size");
    if (name == joined->end() || !name->is_string() || size == joined->end() || !size->is_number_unsigned())
      return std::nullopt;
    announcement.joined = JoinedFile{name->get<std::string>(), size->get<std::uint64_t>()};
  }
  return announcement;
}

void write_announcement(const fs::path& folder, const ChunkAnnouncement& announcement) {
  nlohmann::ordered_json data;
  data["total"] = announcement.total;
  data["filename"] = announcement.filename;
  if (announcement.chunk_size) data["chunk_size"] = *announcement.chunk_size;
  if (announcement.client) data["client"] = *announcement.client;
  if (announcement.joined)
    data["joined"] = {{"filename", announcement.joined->name}, {"size", announcement.joined->size}};
  // Cleared first so that an older error is not reported as the cause; a failure that sets no
  // errno becomes EIO.
  errno = 0;
  std::string error = core::write_file_atomically(folder / ANNOUNCEMENT_FILE, data.dump());
  // The text names the failed step; errno still holds its cause.
  if (!error.empty()) throw SystemError("Cannot start the upload", errno ? errno : EIO);
}

// Own files go straight into the result, while marks wait until the scan ends, because readdir may
// return the data file after them. With `below` 4, a data file, a 500-byte chunk_2, placed_2_1000,
// placed_3_1000 and chunk_7 give chunk 2 as its own file of 500 bytes and chunk 3 as placed with
// 1000. A folder that cannot be opened gives an empty map.
std::map<std::uint64_t, HeldChunk> held_chunks(const fs::path& folder, std::uint64_t below) {
  std::map<std::uint64_t, HeldChunk> held;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return held;
  int dfd = ::dirfd(dir);
  bool has_data = false;
  std::map<std::uint64_t, std::uint64_t> placed;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == DATA_FILE) {
      has_data = true;
      continue;
    }
    if (auto marker = parse_placed_marker(name)) {
      if (marker->index < below) placed[marker->index] = marker->size;
      continue;
    }
    auto index = chunk_index(name);
    if (!index || *index >= below) continue;
    struct stat st {};
    // Symbolic links are not followed, so a link or a folder named like a chunk is not counted as
    // one.
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    held[*index] = HeldChunk{static_cast<std::uint64_t>(st.st_size), false};
  }
  ::closedir(dir);
  // Marks without the data file they stand for hold nothing.
  if (has_data)
    for (auto& [index, size] : placed) held.try_emplace(index, HeldChunk{size, true});
  return held;
}

// The chunk's bytes must be on the disk before this call, since the mark alone makes held_chunks
// report them. Marking the same index and size again succeeds.
bool mark_placed(const fs::path& folder, std::uint64_t index, std::uint64_t size) {
  struct stat st {};
  if (::lstat((folder / chunk_file_name(index)).c_str(), &st) == 0) return false;
  fs::path marker = folder / placed_marker_name(index, size);
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return true;
    throw SystemError("Cannot mark chunk " + std::to_string(index), errno);
  }
  ::close(fd);
  return true;
}

// The size is part of the mark's name, so it must be the one the chunk was marked with; another
// size finds no file and leaves the mark standing. A mark already absent is no error.
void unmark_placed(const fs::path& folder, std::uint64_t index, std::uint64_t size) {
  fs::path marker = folder / placed_marker_name(index, size);
  if (::unlink(marker.c_str()) != 0 && errno != ENOENT)
    throw SystemError("Cannot unmark chunk " + std::to_string(index), errno);
}

void drop_placed_marks(const fs::path& folder) {
  std::vector<std::string> marks;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (struct dirent* entry = ::readdir(dir))
      if (parse_placed_marker(entry->d_name)) marks.emplace_back(entry->d_name);
    ::closedir(dir);
  }
  // Unlinking starts only after the scan has ended, so the folder does not change under readdir.
  for (const auto& name : marks) ::unlink((folder / name).c_str());
}

bool remove_chunk_folder(const fs::path& staging_dir, const fs::path& folder) {
  // The random suffix keeps removals from colliding, even when an earlier folder of the same id is
  // still being deleted.
  fs::path gone = staging_dir / (GONE_PREFIX + core::random_hex(8));
  // A folder that is already absent counts as removed.
  if (::rename(folder.c_str(), gone.c_str()) != 0) return errno == ENOENT;
  // The rename reaches the disk before any of the folder's entries go.
  core::sync_folder(staging_dir);
  std::error_code ignored;
  // Errors are ignored because the folder has already lost its old name; remove_gone_folders can
  // delete what remains.
  fs::remove_all(gone, ignored);
  return true;
}

void remove_gone_folders(const fs::path& staging_dir) {
  std::vector<std::string> gone;
  if (DIR* dir = ::opendir(staging_dir.c_str())) {
    while (struct dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name.starts_with(GONE_PREFIX)) gone.emplace_back(name);
    }
    ::closedir(dir);
  }
  for (const auto& name : gone) {
    std::error_code ignored;
    fs::remove_all(staging_dir / name, ignored);
  }
}

FolderUse folder_use(const fs::path& folder) {
  FolderUse use;
  struct stat st {};
  // The folder's own time is included because adding, renaming or removing an entry changes it,
  // even when no remaining file is newer.
  if (::stat(folder.c_str(), &st) == 0) use.newest = st.st_mtim.tv_sec;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return use;
  int dfd = ::dirfd(dir);
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    use.newest = std::max(use.newest, st.st_mtim.tv_sec);
    if (!S_ISREG(st.st_mode)) continue;
    // For the data file the smaller of length and allocated space counts, with st_blocks in units
    // of 512 bytes. If only the last 1 MiB of a 100 MiB file is written and 2048 blocks are
    // allocated, 1 MiB is added.
    auto bytes = static_cast<std::uint64_t>(st.st_size);
    // The data file has holes where chunks are still to come.
    if (name == DATA_FILE) bytes = std::min(bytes, static_cast<std::uint64_t>(st.st_blocks) * 512);
    use.bytes += bytes;
  }
  ::closedir(dir);
  return use;
}

}  // namespace tarnwell::store

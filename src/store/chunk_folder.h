#pragma once
// The staging folder of one chunked upload, `chunk_{id}`: its chunks
// `chunk_{i}`, each whole once it carries that name, and the announcement the
// first chunk made (how many chunks, for which file), kept in `.upload.json`
// so that an upload can be resumed after a restart.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::store {

inline constexpr std::size_t MAX_FILE_ID_LENGTH = 200;
inline constexpr const char* ANNOUNCEMENT_FILE = ".upload.json";

struct ChunkAnnouncement {
  std::uint64_t total = 0;
  std::string filename;
};

// Why a file id cannot name an upload in a status query, or nullopt when it
// can: ids are 1 to 200 letters, digits, "-" or "_".
std::optional<std::string> file_id_problem(std::string_view id);

std::filesystem::path chunk_folder(const std::filesystem::path& staging_dir, std::string_view id);
std::string chunk_file_name(std::uint64_t index);

// The announcement in the text of `.upload.json`, or nullopt when it is not one.
std::optional<ChunkAnnouncement> parse_announcement(std::string_view text);
// The announcement, or nullopt when none is held or it cannot be read.
std::optional<ChunkAnnouncement> read_announcement(const std::filesystem::path& folder);
// Writes it whole and durably; throws SystemError.
void write_announcement(const std::filesystem::path& folder, const ChunkAnnouncement& announcement);

// The whole chunks held (index -> size in bytes), only indexes below `below`.
std::map<std::uint64_t, std::uint64_t> held_chunks(const std::filesystem::path& folder,
                                                   std::uint64_t below = UINT64_MAX);

// When anything in the folder last changed, and what its files take.
struct FolderUse {
  std::time_t newest = 0;
  std::uint64_t bytes = 0;
};
FolderUse folder_use(const std::filesystem::path& folder);

}  // namespace tarnwell::store

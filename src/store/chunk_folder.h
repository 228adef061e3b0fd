#pragma once
// The staging folder of one chunked upload, `chunk_{id}`, and what it holds:
// - the announcement the first chunk made (how many chunks, for which file,
//   and the length of every chunk but the last), kept in `.upload.json` so
//   that an upload can be resumed after a restart;
// - the file being put together, `.upload.data`: chunk i is written at
//   i x that length, and marked whole by an empty `placed_{i}_{size}` made
//   once its bytes are on the disk;
// - chunks that do not fit that layout (another length, or a second copy
//   arriving while the first is being written, or folders of older builds)
//   as files `chunk_{i}` of their own, each whole once it carries that name;
// - once joined, only `.upload.json`, which then also names the file made,
//   so that a resumed upload is answered with it instead of joined again.
// The announcement also names the device (its client fingerprint) that
// started the upload; no other device may see or add to it.
// A folder is removed by first renaming it away (`.gone_...`), so it is either
// whole or absent, never a part without the data its marks stand for.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::store {

inline constexpr std::size_t MAX_FILE_ID_LENGTH = 200;
inline constexpr std::uint64_t MAX_TOTAL_CHUNKS = 1ULL << 20;
inline constexpr const char* ANNOUNCEMENT_FILE = ".upload.json";
inline constexpr const char* DATA_FILE = ".upload.data";

inline constexpr const char* JOINED_DATA_FILE = ".joined.data";
inline constexpr const char* GONE_PREFIX = ".gone_";

// The file a join made: its name in the shared folder and its size.
struct JoinedFile {
  std::string name;
  std::uint64_t size = 0;
};

struct ChunkAnnouncement {
  std::uint64_t total = 0;
  std::string filename;
  // Where chunks go in the data file; none in folders of older builds, whose
  // chunks are all files of their own.
  std::optional<std::uint64_t> chunk_size;
  // The fingerprint of the device that sent the first chunk; none in folders
  // of older builds, which any device may go on with.
  std::optional<std::string> client;
  // Set once the chunks have been joined into a file.
  std::optional<JoinedFile> joined;

  // True when `fingerprint` may see and add to this upload.
  bool open_to(std::string_view fingerprint) const { return !client || *client == fingerprint; }
};

// Why a file id cannot name an upload in a status query, or nullopt when it
// can: ids are 1 to 200 letters, digits, "-" or "_".
std::optional<std::string> file_id_problem(std::string_view id);

std::filesystem::path chunk_folder(const std::filesystem::path& staging_dir, std::string_view id);
std::string chunk_file_name(std::uint64_t index);
std::string placed_marker_name(std::uint64_t index, std::uint64_t size);

struct PlacedMarker {
  std::uint64_t index = 0;
  std::uint64_t size = 0;
};
// The chunk a marker name stands for, or nullopt when the name is no marker.
std::optional<PlacedMarker> parse_placed_marker(std::string_view name);

// The announcement in the text of `.upload.json`, or nullopt when it is not one.
std::optional<ChunkAnnouncement> parse_announcement(std::string_view text);
// The announcement, or nullopt when none is held or it cannot be read.
std::optional<ChunkAnnouncement> read_announcement(const std::filesystem::path& folder);
// Writes it whole and durably; throws SystemError.
void write_announcement(const std::filesystem::path& folder, const ChunkAnnouncement& announcement);

struct HeldChunk {
  std::uint64_t size = 0;
  bool placed = false;  // in the data file; otherwise a file of its own
};
// The whole chunks held, only indexes below `below`. A chunk held both ways
// counts as its own file.
std::map<std::uint64_t, HeldChunk> held_chunks(const std::filesystem::path& folder, std::uint64_t below = UINT64_MAX);

// Marks chunk `index` of `size` bytes whole in the data file. False when a
// file of its own holds it already (then that one counts).
bool mark_placed(const std::filesystem::path& folder, std::uint64_t index, std::uint64_t size);

// Drops the mark of chunk `index` (the chunk's bytes are about to go).
void unmark_placed(const std::filesystem::path& folder, std::uint64_t index, std::uint64_t size);
// Drops every mark, for a data file that is gone.
void drop_placed_marks(const std::filesystem::path& folder);

// Removes a chunk folder of `staging_dir`: renamed away first, in one step,
// then removed. Returns false when it could not be renamed (it is then left whole).
bool remove_chunk_folder(const std::filesystem::path& staging_dir, const std::filesystem::path& folder);
// Removes what removals cut short left behind (the folders renamed away).
void remove_gone_folders(const std::filesystem::path& staging_dir);

// When anything in the folder last changed, and the disk its files take.
struct FolderUse {
  std::time_t newest = 0;
  std::uint64_t bytes = 0;
};
FolderUse folder_use(const std::filesystem::path& folder);

}  // namespace tarnwell::store

#pragma once
// The shared folder: receiving uploads whole or in chunks, and listing,
// downloading, deleting, zipping and editing its files. One instance serves the
// whole process; the file system arbitrates, except between the chunks of one
// upload, which its chunk lock settles.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/chunk_folder.h"
#include "store/space_hold.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::access {
class SessionTracker;
}

namespace tarnwell::store {

inline constexpr std::uint64_t DEFAULT_MAX_FILE_SIZE = 53687091200ULL;  // 50 GiB
inline constexpr std::uint64_t DEFAULT_CHUNK_SIZE = 10485760;           // 10 MiB
inline constexpr std::uint64_t LARGE_UPLOAD_WARNING = 104857600;        // 100 MiB
inline constexpr std::uint64_t TEXT_EDITOR_LIMIT = 1048576;             // 1 MiB

// True when UPLOAD_VERBOSE_CHUNK_LOGS, trimmed and lower-cased, is 1, true, yes or on.
bool verbose_chunk_logs_from_env();

struct ListedFile {
  std::string name;
  std::uint64_t size = 0;
  std::string time;  // local, YYYY-MM-DD HH:MM:SS
  std::string_view type;
};

// What the staging folder holds of one chunked upload.
struct UploadStatus {
  std::optional<std::uint64_t> total;             // announced by its first chunk; none when nothing is held
  std::map<std::uint64_t, std::uint64_t> chunks;  // whole chunks: index -> size in bytes
  std::optional<std::string> joined;              // the file's name once it has been joined
};

// What a cancel of a chunked upload found and did.
struct CancelOutcome {
  enum Kind { cancelled, not_found, complete } kind = not_found;
  std::string filename;  // complete: the name the joined file was stored under
};

struct DownloadTarget {
  std::optional<std::filesystem::path> path;  // set when the name may be served
  std::string content_type;
  std::string error;  // "Access denied", "File not found" or the failure's text
};

class UploadManager {
 public:
  // Empty paths and zero sizes take the defaults; both folders are created.
  explicit UploadManager(std::filesystem::path upload_dir = {}, std::filesystem::path temp_dir = {},
                         std::uint64_t max_file_size = 0, std::uint64_t chunk_size = 0);
  ~UploadManager();
  UploadManager(const UploadManager&) = delete;
  UploadManager& operator=(const UploadManager&) = delete;

  const std::filesystem::path& upload_dir() const { return upload_dir_; }
  const std::filesystem::path& temp_dir() const { return temp_dir_; }
  std::uint64_t max_file_size() const { return max_file_size_; }
  std::uint64_t chunk_size() const { return chunk_size_; }
  bool verbose_chunk_logs() const { return verbose_chunk_logs_; }
  void set_verbose_chunk_logs(bool on) { verbose_chunk_logs_ = on; }
  // The free space an upload must leave on the volume (SPACE_RESERVE by default).
  void set_space_reserve(std::uint64_t bytes) { space_reserve_ = bytes; }

  // The chunks held for `file_id`, which must be a well-formed id: those on
  // the disk and marked, without any answered whose bytes are still being
  // put on the disk.
  // Another device than the one that started it (`client`, a fingerprint) is
  // told nothing, as for an unknown id.
  UploadStatus upload_status(const std::string& file_id, const std::string& client) const;

  // Drops the staged upload `file_id` (an id the chunk path takes) of the
  // device `client`: its chunk folder goes whole, and with it the space it
  // held. An upload another device started reads as an unknown id and is
  // left alone; one already joined is not touched (`complete`, with its
  // name). A join under way is waited for: the cancel comes before it or
  // after it, never in the middle. Chunks of the id that the device sends
  // afterwards are refused (410), so that one still on its way when the
  // cancel came leaves nothing behind; a new upload takes a new id.
  CancelOutcome cancel_upload(const std::string& file_id, const std::string& client);

  // Removes the chunk folders untouched for `max_age`, except those of joins
  // under way; returns how many were removed.
  std::size_t expire_staged_uploads(std::chrono::seconds max_age);
  // Runs that removal now and then every hour on a thread of its own, with
  // the age in hours that `max_age_hours` gives at each run, until this
  // manager is destroyed.
  void start_staging_expiry(std::function<double()> max_age_hours);

  // POST /upload, refused unless the session list lets the client upload. True
  // when a file or chunk was stored.
  bool handle_upload(http::FileServerHandler& handler, const access::SessionTracker& sessions);

  // Regular files directly inside the folder, newest first.
  std::vector<ListedFile> get_uploaded_files() const;
  static nlohmann::ordered_json listing_record(const ListedFile& file);
  static std::string_view get_file_type(std::string_view name);
  static std::string human_size(std::uint64_t bytes);
  nlohmann::ordered_json get_stats() const;
  // The same record over a listing the caller already holds.
  nlohmann::ordered_json get_stats(const std::vector<ListedFile>& files) const;

  DownloadTarget download_file(std::string_view name) const;
  std::pair<bool, std::string> delete_file(std::string_view name) const;

  std::pair<bool, std::string> create_text_file(std::string_view name, std::string_view content = {}) const;
  std::pair<std::optional<std::string>, std::string> read_text_file(
      std::string_view name, std::uint64_t limit = TEXT_EDITOR_LIMIT) const;
  std::pair<bool, std::string> save_text_file(std::string_view name, std::string_view content,
                                              std::uint64_t limit = TEXT_EDITOR_LIMIT) const;

 private:
  bool _handle_chunked_upload(http::FileServerHandler& handler);
  struct JoinOutcome;
  bool _reassemble_file(const std::string& file_id, const std::string& filename, std::uint64_t total_chunks,
                        http::FileServerHandler& handler, const std::shared_ptr<JoinOutcome>& outcome);
  bool _handle_normal_upload(http::FileServerHandler& handler);
  void _send_json_response(http::FileServerHandler& handler, int status,
                           const nlohmann::ordered_json& data) const;

  // The name check of downloads, deletion and archives: the path inside the
  // folder, or nullopt with "Access denied" / "File not found".
  std::optional<std::filesystem::path> checked_file(std::string_view name, std::string& error) const;
  // The name check of the text editor.
  std::optional<std::filesystem::path> _resolve_upload_path(std::string_view name,
                                                            std::string& error) const;
  bool inside_folder(const std::filesystem::path& resolved) const;

  // The join of one file id: who it is for and, once it is done, its reply.
  struct JoinOutcome {
    std::string client;  // the fingerprint of the device whose upload it is
    std::string filename;
    std::uint64_t total = 0;
    std::uint64_t index = 0;  // the chunk whose request joins it
    bool remembered = true;   // its folder keeps the record of the file made
    bool done = false;
    int status = 0;
    nlohmann::ordered_json reply;
  };
  // Where a chunk request's bytes go, settled under the chunk lock.
  struct ChunkPlan {
    enum Kind { answered, held, in_place, own_file } kind = own_file;
    std::shared_ptr<const JoinOutcome> outcome;  // answered: the join's
    std::uint64_t offset = 0;                    // in_place: where in the data file
  };
  // `file_size` is the whole file's length when the client tells it; the
  // first chunk holds that much on the disk (else what its layout foresees).
  ChunkPlan plan_chunk(const std::string& file_id, const std::string& client, const std::string& filename,
                       std::uint64_t index, std::uint64_t total, std::uint64_t length,
                       std::optional<std::uint64_t> file_size);
  // What a new upload may still take: the volume's usable space (the held
  // space of started uploads is already taken from it) less what bodies
  // under way were promised; nullopt when the system cannot tell.
  std::optional<std::uint64_t> free_for_uploads() const;
  // The same, 0 when unknown, for the text of a refusal.
  std::uint64_t free_for_uploads_text() const { return free_for_uploads().value_or(0); }
  // With the chunk lock held: the outcome of the join of `file_id` when one
  // is under way (waited for) or made lately, else null. Throws a 400 when
  // that join was for another file, a 404 when for another device.
  std::shared_ptr<const JoinOutcome> join_outcome(std::unique_lock<std::mutex>& guard, const std::string& file_id,
                                                  const std::string& client, const std::string& filename,
                                                  std::uint64_t total);
  // The same, taking the lock itself.
  std::shared_ptr<const JoinOutcome> finished_join(const std::string& file_id, const std::string& client,
                                                   const std::string& filename, std::uint64_t total);
  // Writes the body at `offset` into the upload's data file and marks the
  // chunk whole once it is on the disk. A chunk that does not complete the
  // file is answered with `reply` as soon as its bytes are all here, before
  // they reach the disk; true when it was. `kept` tells whether these bytes
  // are the ones marked for the chunk.
  bool write_in_place(http::FileServerHandler& handler, const std::string& file_id, std::uint64_t index,
                      std::uint64_t total, std::uint64_t offset, const nlohmann::ordered_json& reply, bool& kept);
  // Writes the body as a chunk file of its own, named once it is on the disk;
  // false when a copy held already, or a join without it, made it needless.
  bool write_own_file(http::FileServerHandler& handler, const std::string& file_id, std::uint64_t index);
  // Gives the chunk in the data file back when its writing ends without a mark.
  void release_in_place(const std::string& file_id, std::uint64_t index);
  // Starts the join of `file_id` when all its chunks are held and no other
  // request joins it; null when this request is not to join it, and then
  // `joined_already` tells whether another request joins it or has joined it.
  std::shared_ptr<JoinOutcome> claim_join(const std::string& file_id, const std::string& client,
                                          const std::string& filename, std::uint64_t total, std::uint64_t index,
                                          bool& joined_already);
  void end_join(const std::string& file_id, const std::shared_ptr<JoinOutcome>& outcome, int status,
                const nlohmann::ordered_json& reply);
  // The file joined in place: the data file linked into the shared folder. Returns its name and size.
  std::pair<std::string, std::uint64_t> publish_in_place(const std::filesystem::path& folder,
                                                         const std::string& filename, std::uint64_t size);
  // After the file was linked: the folder keeps only the record of the file
  // made (when `remembered`), or goes.
  void finish_folder(const std::filesystem::path& folder, ChunkAnnouncement announced, const JoinedFile& file,
                     bool remembered);
  // The first chunk's start of an upload: measured against what is free and,
  // under the space lock, given its folder, its announcement and its data
  // file of `needed` bytes held on the disk. Throws a 507 when they do not fit.
  void start_upload(const std::filesystem::path& folder, const ChunkAnnouncement& announcement,
                    std::uint64_t needed);
  // True when `file_id` is among the latest cancelled uploads.
  bool was_cancelled(const std::string& file_id) const;
  // Removes the staging folder of an upload that cannot go on.
  void drop_upload(const std::string& file_id);
  // Removes it when it holds no chunk, nor a piece of one, after its first chunk failed.
  void drop_if_empty(const std::string& file_id);

  std::filesystem::path upload_dir_;
  std::filesystem::path temp_dir_;
  std::string root_;  // the folder's resolved path with a trailing separator
  std::uint64_t max_file_size_;
  std::uint64_t chunk_size_;
  bool verbose_chunk_logs_;
  std::uint64_t space_reserve_;

  // Chunks of one file may arrive together, and again; these make its join
  // happen once and keep two writers out of one place of a data file.
  mutable std::mutex chunks_lock_;
  std::condition_variable join_done_;
  std::map<std::string, std::shared_ptr<JoinOutcome>> joining_;
  std::map<std::string, std::shared_ptr<const JoinOutcome>> joined_;  // the latest joins, for repeats of their chunks
  std::deque<std::string> joined_order_;
  // The latest cancels (file id -> the device's fingerprint): a chunk of a
  // cancelled upload that was still on its way starts nothing anew.
  std::map<std::string, std::string> cancelled_;
  std::deque<std::string> cancelled_order_;
  // Chunks on their way into data files, by file id: places being written,
  // and among them those answered already whose bytes are being put on the
  // disk (which takes only the disk's time, so others may wait for it).
  struct Arrivals {
    std::set<std::uint64_t> writing;
    std::set<std::uint64_t> syncing;
  };
  std::map<std::string, Arrivals> arrivals_;
  std::condition_variable synced_;
  // With the chunk lock held: waits until no chunk of `file_id` (or only
  // chunk `index`, when given) is being put on the disk after its answer.
  void wait_for_syncs(std::unique_lock<std::mutex>& guard, const std::string& file_id,
                      std::optional<std::uint64_t> index = std::nullopt);

  // Uploads whose first chunk is holding their space (the chunk lock is not
  // held meanwhile; other requests for those ids wait).
  std::set<std::string> starting_;
  std::condition_variable started_;
  // Taken, never with the chunk lock, to measure what is free and take a
  // share of it: a first chunk's allocation, a whole-file body's promise.
  std::mutex space_lock_;
  // Whole-file bodies being received, with what they have not brought yet.
  SpacePromises promised_;

  std::thread expiry_thread_;
  std::mutex expiry_lock_;
  std::condition_variable expiry_wake_;
  bool stopping_ = false;
};

// The content type a streamed file is sent with, by its extension.
std::string_view download_content_type(std::string_view name);

}  // namespace tarnwell::store

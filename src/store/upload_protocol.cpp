// POST /upload: whole files in a multipart/form-data body, or one chunk of a
// large file per request, joined when the last chunk arrives.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <exception>
#include <memory>
#include <set>
#include <vector>

#include <openssl/evp.h>

#include "access/client_identity.h"
#include "access/session_tracker.h"
#include "core/app_log.h"
#include "core/file_sync.h"
#include "core/text.h"
#include "core/text_codec.h"
#include "http/file_server_handler.h"
#include "http/http_status.h"
#include "http/url_codec.h"
#include "store/chunk_folder.h"
#include "store/file_names.h"
#include "store/free_space.h"
#include "store/multipart_parser.h"
#include "store/size_format.h"
#include "store/space_hold.h"
#include "store/staged_file.h"
#include "store/upload_manager.h"

namespace tarnwell::store {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::size_t BODY_BLOCK = 262144;
constexpr std::size_t MAX_LISTED_MISSING = 1000;
constexpr std::uint64_t WRITEBACK_STEP = 2 << 20;

// A request failure whose status and text go straight into the JSON reply.
struct Refused : std::runtime_error {
  Refused(int status, const std::string& text) : std::runtime_error(text), status(status) {}
  int status;
};

std::uint64_t whole_number(const std::string& header, const std::string& value) {
  auto text = core::trim(value);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    throw std::runtime_error(header + " is not a whole number: '" + value + "'");
  return n;
}

std::string md5_hex16(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < 8 && i < size; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 15];
  }
  return out;
}

std::string seconds_text() {
  // Seconds with their fraction, as the id is made from text.
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", now);
  return text;
}

// Reads exactly the declared body in blocks and hands each block on.
template <typename Sink>
void read_body_blocks(http::FileServerHandler& handler, Sink&& sink) {
  std::unique_ptr<char[]> block(new char[BODY_BLOCK]);
  while (handler.body_remaining() > 0) {
    std::size_t n = handler.read_body_some(block.get(), BODY_BLOCK);
    if (n == 0) throw std::runtime_error("The connection closed before the body was complete");
    sink(std::string_view(block.get(), n));
  }
}

std::string missing_list(const std::vector<std::uint64_t>& missing, std::uint64_t more) {
  std::string text = "[";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(missing[i]);
  }
  if (more) text += ", ... " + std::to_string(more) + " more";
  return text + "]";
}

}  // namespace

void UploadManager::_send_json_response(http::FileServerHandler& handler, int status,
                                        const ordered_json& data) const {
  handler.send_json(status, data);
}

bool UploadManager::handle_upload(http::FileServerHandler& handler, const access::SessionTracker& sessions) {
  try {
    auto [allowed, reason] = sessions.can_upload(handler.get_effective_client_ip(), handler.user_agent());
    if (!allowed) {
      _send_json_response(handler, 403, {{"success", false}, {"error", reason}});
      return false;
    }
    if (handler.head().headers.find("X-Chunk-Index")) return _handle_chunked_upload(handler);
    return _handle_normal_upload(handler);
  } catch (const std::exception& e) {
    core::print_line(std::string("❌ Upload error: ") + core::escape_control(e.what()));
    if (!handler.head_sent()) handler.send_error(500, e.what());
    return false;
  }
}

// ---- chunks --------------------------------------------------------------------

namespace {

constexpr std::size_t JOINS_REMEMBERED = 256;

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

// The file's size as the first chunk to arrive lets it be foreseen: every
// chunk but the last is as long as this one (or as the nominal chunk, when
// this one is the last).
std::uint64_t foreseen_size(std::uint64_t index, std::uint64_t total, std::uint64_t length, std::uint64_t chunk_size) {
  if (index + 1 < total) return saturating_product(total, length);
  std::uint64_t rest = saturating_product(total - 1, chunk_size);
  return rest > UINT64_MAX - length ? UINT64_MAX : rest + length;
}

// A header's whole number; one too large for 64 bits reads as the largest,
// which every bound refuses.
std::uint64_t bounded_number(const std::string& header, const std::string& value) {
  auto text = core::trim(value);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec == std::errc::result_out_of_range && end == text.data() + text.size()) return UINT64_MAX;
  return whole_number(header, value);
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The whole file's length a chunk's X-File-Size tells, checked against what
// the chunk itself shows of the file: every chunk but the last is as long as
// this one (when it is not the last), and the last at most twice the nominal
// chunk. A text that is no whole number, or a length the chunks cannot add
// up to, is refused.
std::uint64_t declared_file_size(const std::string& text, std::uint64_t index, std::uint64_t total,
                                 std::uint64_t length, std::uint64_t chunk_size) {
  auto trimmed = core::trim(text);
  std::uint64_t size = 0;
  auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), size);
  if (trimmed.empty() || ec != std::errc() || end != trimmed.data() + trimmed.size())
    throw Refused(400, "X-File-Size is not a whole number: '" + text + "'");
  std::uint64_t low = length, high = length;
  if (index + 1 < total) {
    low = saturating_product(total - 1, length);
    high = saturating_sum(low, 2 * chunk_size);
  } else if (total > 1) {
    high = saturating_sum(length, saturating_product(total - 1, 2 * chunk_size));
  }
  if (size < low || size > high)
    throw Refused(400, "X-File-Size " + std::string(trimmed) + " cannot be the length of a file of " +
                           std::to_string(total) + " chunks whose chunk " + std::to_string(index) + " has " +
                           std::to_string(length) + " bytes");
  return size;
}

// What another device is told of an upload it did not start: what it would
// be told of an id that names nothing.
std::string unknown_upload(const std::string& file_id) { return "No upload with file id " + file_id; }

// What a chunk of a cancelled upload is told.
std::string cancelled_upload(const std::string& file_id) {
  return "The upload with file id " + file_id + " was cancelled";
}

// The reply of a join that made `file`.
ordered_json completion_reply(const JoinedFile& file) {
  ordered_json reply;
  reply["success"] = true;
  reply["complete"] = true;
  reply["filename"] = file.name;
  reply["size"] = file.size;
  reply["size_human"] = format_size(file.size);
  return reply;
}

// Links the whole file `source` of a chunk folder into `dir` under the free
// name for `requested`, unless an earlier run did so already (it has a second
// link then): that name is kept, so a file is stored once however often its
// join is cut short.
std::string publish_once(const fs::path& source, const fs::path& dir, const std::string& requested) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) throw SystemError("Cannot open the upload's data", errno);
  if (st.st_nlink > 1)
    if (auto name = name_of_inode(dir, st)) {
      // The earlier run may not have put the entry on the disk.
      if (int error = core::sync_folder(dir)) throw SystemError("Cannot store " + *name, error);
      return *name;
    }
  return publish_named(source, dir, requested);
}

// True when a join in files of their own has put the whole file together in `folder`.
bool joined_file_ready(const fs::path& folder) {
  struct stat st {};
  return ::lstat((folder / JOINED_DATA_FILE).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string chunk_record_message(std::uint64_t index, std::uint64_t total) {
  return "Chunk " + std::to_string(index + 1) + "/" + std::to_string(total) + " received";
}

std::string size_conflict(std::uint64_t index, std::uint64_t held, std::uint64_t sent) {
  return "Chunk " + std::to_string(index) + " is already held with " + std::to_string(held) +
         " bytes; it cannot be sent again with " + std::to_string(sent) + " bytes";
}

void drain_body(http::FileServerHandler& handler) {
  read_body_blocks(handler, [](std::string_view) {});
}

// A JSON reply that states its length, so that the client has all of it
// while the request goes on without it.
void send_json_with_length(http::FileServerHandler& handler, int status, const ordered_json& body) {
  std::string text = body.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  handler.send_head(status, http::reason_phrase(status),
                    {{"Content-type", "application/json"}, {"Content-Length", std::to_string(text.size())}});
  handler.write_body(text);
}

// The chunk `index` of what `folder` holds, found among its entries.
std::optional<HeldChunk> held_chunk(const fs::path& folder, std::uint64_t index) {
  auto held = held_chunks(folder, index + 1);
  auto found = held.find(index);
  if (found == held.end()) return std::nullopt;
  return found->second;
}

// The indexes below `total` that `held` lacks, at most MAX_LISTED_MISSING of
// them, and how many more there are: a walk over what is held, not over the total.
std::string missing_chunks(const std::map<std::uint64_t, HeldChunk>& held, std::uint64_t total) {
  std::vector<std::uint64_t> missing;
  std::uint64_t next = 0;
  auto list_gap = [&](std::uint64_t end) {
    for (; next < end && missing.size() < MAX_LISTED_MISSING; ++next) missing.push_back(next);
    next = end;
  };
  for (auto& [index, chunk] : held) {
    if (index >= total) break;
    list_gap(index);
    next = index + 1;
  }
  list_gap(total);
  std::uint64_t absent = total - std::min<std::uint64_t>(held.size(), total);
  return missing_list(missing, absent - missing.size());
}

}  // namespace

UploadStatus UploadManager::upload_status(const std::string& file_id, const std::string& client) const {
  UploadStatus status;
  fs::path folder = chunk_folder(temp_dir_, file_id);
  // Only chunks on the disk and marked are told as held: one answered while
  // its bytes are still being put on the disk is not, so that what a client
  // is told after a crash is always there.
  std::lock_guard guard(chunks_lock_);
  auto announced = read_announcement(folder);
  // Another device's upload is told as nothing held, as an unknown id.
  if (announced && !announced->open_to(client)) return status;
  if (announced) status.total = announced->total;
  if (announced && announced->joined) {
    status.joined = announced->joined->name;
    return status;
  }
  for (auto& [index, chunk] : held_chunks(folder, status.total.value_or(UINT64_MAX)))
    status.chunks.emplace(index, chunk.size);
  return status;
}

std::shared_ptr<const UploadManager::JoinOutcome> UploadManager::join_outcome(std::unique_lock<std::mutex>& guard,
                                                                              const std::string& file_id,
                                                                              const std::string& client,
                                                                              const std::string& filename,
                                                                              std::uint64_t total) {
  std::shared_ptr<const JoinOutcome> outcome;
  if (auto running = joining_.find(file_id); running != joining_.end()) {
    outcome = running->second;
  } else if (auto done = joined_.find(file_id); done != joined_.end()) {
    outcome = done->second;
  } else {
    return nullptr;
  }
  if (!outcome->client.empty() && outcome->client != client) throw Refused(404, unknown_upload(file_id));
  if (outcome->filename != filename || outcome->total != total)
    throw Refused(400, "File id " + file_id + " belongs to another upload");
  join_done_.wait(guard, [&] { return outcome->done; });
  return outcome;
}

UploadManager::ChunkPlan UploadManager::plan_chunk(const std::string& file_id, const std::string& client,
                                                   const std::string& filename, std::uint64_t index,
                                                   std::uint64_t total, std::uint64_t length,
                                                   std::optional<std::uint64_t> file_size) {
  ChunkPlan plan;
  std::unique_lock guard(chunks_lock_);
  started_.wait(guard, [&] { return !starting_.contains(file_id); });
  // A copy of a chunk that is being put on the disk finds it held once it is.
  wait_for_syncs(guard, file_id, index);
  if ((plan.outcome = join_outcome(guard, file_id, client, filename, total))) {
    plan.kind = ChunkPlan::answered;
    return plan;
  }
  // A cancelled id starts nothing anew; another device is told of it as of any id it does not own.
  if (auto cancelled = cancelled_.find(file_id); cancelled != cancelled_.end())
    throw cancelled->second == client ? Refused(410, cancelled_upload(file_id)) : Refused(404, unknown_upload(file_id));
  // What is held for this id tells a new chunk from a repeat or a contradiction.
  fs::path folder = chunk_folder(temp_dir_, file_id);
  std::optional<std::uint64_t> chunk_size;
  if (auto announced = read_announcement(folder)) {
    // Another device learns nothing of the upload and cannot add to it.
    if (!announced->open_to(client)) throw Refused(404, unknown_upload(file_id));
    if (announced->total != total)
      throw Refused(400, "X-Total-Chunks " + std::to_string(total) + " differs from the " +
                             std::to_string(announced->total) + " chunks announced for file id " + file_id);
    if (announced->filename != filename) throw Refused(400, "File id " + file_id + " belongs to another file");
    if (announced->joined) {
      // Joined before, perhaps by a run that could not answer: answered
      // with the file it made, never joined again.
      auto recorded = std::make_shared<JoinOutcome>();
      recorded->done = true;
      recorded->status = 200;
      recorded->reply = completion_reply(*announced->joined);
      plan.kind = ChunkPlan::answered;
      plan.outcome = std::move(recorded);
      return plan;
    }
    if (joined_file_ready(folder)) {
      // Put together by a run that stopped before it was linked: any chunk
      // sent again finishes it.
      plan.kind = ChunkPlan::held;
      return plan;
    }
    if (auto held = held_chunk(folder, index)) {
      if (held->size != length) throw Refused(400, size_conflict(index, held->size, length));
      plan.kind = ChunkPlan::held;
      return plan;
    }
    chunk_size = announced->chunk_size;
  } else {
    // The first chunk: the whole file must fit, and is held on the disk
    // before anything is answered. It sets where the chunks go in the data
    // file: the first of them tells their length, unless it is the last,
    // which may be shorter. Other requests for the id wait while it starts;
    // the rest of the uploads go on.
    chunk_size = index + 1 < total ? length : chunk_size_;
    std::uint64_t needed = file_size.value_or(foreseen_size(index, total, length, chunk_size_));
    starting_.insert(file_id);
    guard.unlock();
    std::exception_ptr failure;
    try {
      start_upload(folder, {total, filename, chunk_size, client, std::nullopt}, needed);
    } catch (...) {
      failure = std::current_exception();
    }
    guard.lock();
    starting_.erase(file_id);
    started_.notify_all();
    if (failure) std::rethrow_exception(failure);
  }
  // Every chunk but the last must have that length to take its place; a
  // place being written already leaves a second copy to a file of its own.
  bool fits = chunk_size && (index + 1 == total || length == *chunk_size);
  if (fits && arrivals_[file_id].writing.insert(index).second) {
    plan.kind = ChunkPlan::in_place;
    plan.offset = index * *chunk_size;
  } else {
    auto& writing = arrivals_[file_id].writing;
    // A chunk of another length lies outside the data file: the place held
    // for it there goes back to the volume, unless a copy is being written into it.
    if (!fits && chunk_size && index + 1 < total && !writing.contains(index))
      release_range(folder / DATA_FILE, index * *chunk_size, *chunk_size);
    if (writing.empty()) arrivals_.erase(file_id);
    plan.kind = ChunkPlan::own_file;
  }
  return plan;
}

void UploadManager::start_upload(const fs::path& folder, const ChunkAnnouncement& announcement,
                                 std::uint64_t needed) {
  // The space lock keeps two new uploads from measuring the same space: the
  // first holds its share before the next one looks.
  std::lock_guard space(space_lock_);
  if (auto free = free_for_uploads(); free && *free < needed) throw Refused(507, not_enough_space(needed, *free));
  fs::create_directories(folder);
  try {
    write_announcement(folder, announcement);
    drop_placed_marks(folder);
    fs::path data = folder / DATA_FILE;
    int fd = ::open(data.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw SystemError("Cannot open the upload's data", errno);
    try {
      allocate_file(fd, needed);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
  } catch (const SystemError& e) {
    remove_chunk_folder(temp_dir_, folder);
    if (!is_out_of_space(e.code)) throw;
    throw Refused(507, not_enough_space(needed, free_for_uploads_text()));
  }
}

bool UploadManager::was_cancelled(const std::string& file_id) const {
  std::lock_guard guard(chunks_lock_);
  return cancelled_.contains(file_id);
}

std::shared_ptr<const UploadManager::JoinOutcome> UploadManager::finished_join(const std::string& file_id,
                                                                               const std::string& client,
                                                                               const std::string& filename,
                                                                               std::uint64_t total) {
  std::unique_lock guard(chunks_lock_);
  return join_outcome(guard, file_id, client, filename, total);
}

void UploadManager::release_in_place(const std::string& file_id, std::uint64_t index) {
  {
    std::lock_guard guard(chunks_lock_);
    auto arrivals = arrivals_.find(file_id);
    if (arrivals == arrivals_.end()) return;
    arrivals->second.writing.erase(index);
    arrivals->second.syncing.erase(index);
    if (arrivals->second.writing.empty()) arrivals_.erase(arrivals);
  }
  synced_.notify_all();
}

void UploadManager::wait_for_syncs(std::unique_lock<std::mutex>& guard, const std::string& file_id,
                                   std::optional<std::uint64_t> index) {
  synced_.wait(guard, [&] {
    auto arrivals = arrivals_.find(file_id);
    if (arrivals == arrivals_.end()) return true;
    return index ? !arrivals->second.syncing.contains(*index) : arrivals->second.syncing.empty();
  });
}

bool UploadManager::write_in_place(http::FileServerHandler& handler, const std::string& file_id, std::uint64_t index,
                                   std::uint64_t total, std::uint64_t offset, const ordered_json& reply, bool& kept) {
  struct Release {
    UploadManager& self;
    const std::string& id;
    std::uint64_t index;
    ~Release() { self.release_in_place(id, index); }
  } release{*this, file_id, index};
  fs::path folder = chunk_folder(temp_dir_, file_id);
  fs::path data = folder / DATA_FILE;
  int fd = ::open(data.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // A new data file holds none of the chunks marks may name: marks left
    // from one that is gone are dropped before it is made.
    std::lock_guard guard(chunks_lock_);
    fd = ::open(data.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      drop_placed_marks(folder);
      fd = ::open(data.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    }
  }
  if (fd < 0) throw SystemError("Cannot open the upload's data", errno);
  std::uint64_t written = 0;
  bool answered = false;
  try {
    std::uint64_t flushed = 0;
    read_body_blocks(handler, [&](std::string_view block) {
      while (!block.empty()) {
        ssize_t n = ::pwrite(fd, block.data(), block.size(), static_cast<off_t>(offset + written));
        if (n < 0) {
          if (errno == EINTR) continue;
          throw SystemError("Cannot write chunk", errno);
        }
        block.remove_prefix(static_cast<std::size_t>(n));
        written += static_cast<std::uint64_t>(n);
      }
      // The disk takes the chunk while the rest arrives; the sync below waits for less.
      if (written - flushed >= WRITEBACK_STEP) {
        core::start_writeback(fd, offset + flushed, written - flushed);
        flushed = written;
      }
    });
    {
      // All here. Unless this chunk completes the file (counting those being
      // put on the disk), the client may send the next one while the disk
      // takes this one: the answer says "received", not "stored".
      std::lock_guard guard(chunks_lock_);
      auto& arrivals = arrivals_[file_id];
      answered = !joining_.contains(file_id) && !joined_.contains(file_id) && !cancelled_.contains(file_id) &&
                 held_chunks(folder, total).size() + arrivals.syncing.size() + 1 < total;
      if (answered) arrivals.syncing.insert(index);
    }
    if (answered) send_json_with_length(handler, 200, reply);
    if (int error = core::sync_file_data(fd)) throw SystemError("Cannot write chunk", error);
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) throw SystemError("Cannot write chunk", errno);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    throw;
  }
  // Whole and on the disk: only now is it marked so, unless a copy in a
  // file of its own was quicker or the file has been joined without it.
  std::lock_guard guard(chunks_lock_);
  if (joining_.contains(file_id) || joined_.contains(file_id)) return answered;
  // Cancelled while its bytes came: they went with the folder.
  if (cancelled_.contains(file_id)) {
    if (answered) return true;
    throw Refused(410, cancelled_upload(file_id));
  }
  kept = mark_placed(folder, index, written);
  if (!kept) {
    auto held = held_chunk(folder, index);
    if (held && held->size != written) throw Refused(400, size_conflict(index, held->size, written));
  }
  return answered;
}

bool UploadManager::write_own_file(http::FileServerHandler& handler, const std::string& file_id, std::uint64_t index) {
  // The chunk is written under a temporary name, put on the disk and only
  // then given its name, so a chunk that has its name is always whole.
  fs::path folder = chunk_folder(temp_dir_, file_id);
  std::string chunk_name = chunk_file_name(index);
  std::string pattern = (folder / ("." + chunk_name + ".XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw SystemError("Cannot create " + chunk_name, errno);
  std::uint64_t written = 0;
  try {
    std::uint64_t flushed = 0;
    read_body_blocks(handler, [&](std::string_view block) {
      write_all_fd(fd, block, "Cannot write chunk");
      written += block.size();
      if (written - flushed >= WRITEBACK_STEP) {
        core::start_writeback(fd, flushed, written - flushed);
        flushed = written;
      }
    });
    ::fchmod(fd, 0644);
    if (int error = core::sync_file_data(fd)) throw SystemError("Cannot write chunk", error);
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) throw SystemError("Cannot write chunk", errno);
    // A copy of the same chunk that came meanwhile keeps its place.
    std::lock_guard guard(chunks_lock_);
    if (joining_.contains(file_id) || joined_.contains(file_id)) {
      ::unlink(pattern.c_str());  // the file has been joined without it
    } else if (cancelled_.contains(file_id)) {
      ::unlink(pattern.c_str());
      throw Refused(410, cancelled_upload(file_id));
    } else if (auto held = held_chunk(folder, index)) {
      ::unlink(pattern.c_str());
      if (held->size != written) throw Refused(400, size_conflict(index, held->size, written));
    } else if (::renameat2(AT_FDCWD, pattern.c_str(), AT_FDCWD, (folder / chunk_name).c_str(), RENAME_NOREPLACE) != 0) {
      throw SystemError("Cannot store " + chunk_name, errno);
    } else {
      return true;
    }
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(pattern.c_str());
    throw;
  }
  return false;
}

std::shared_ptr<UploadManager::JoinOutcome> UploadManager::claim_join(const std::string& file_id,
                                                                      const std::string& client,
                                                                      const std::string& filename, std::uint64_t total,
                                                                      std::uint64_t index, bool& joined_already) {
  std::unique_lock guard(chunks_lock_);
  // Chunks answered before they reached the disk are counted once they have.
  wait_for_syncs(guard, file_id);
  joined_already = joining_.contains(file_id) || joined_.contains(file_id);
  if (joined_already) return nullptr;
  fs::path folder = chunk_folder(temp_dir_, file_id);
  if (!joined_file_ready(folder) && held_chunks(folder, total).size() != total) return nullptr;
  auto outcome = std::make_shared<JoinOutcome>();
  outcome->client = client;
  outcome->filename = filename;
  outcome->total = total;
  outcome->index = index;
  joining_.emplace(file_id, outcome);
  return outcome;
}

void UploadManager::end_join(const std::string& file_id, const std::shared_ptr<JoinOutcome>& outcome, int status,
                             const ordered_json& reply) {
  {
    std::lock_guard guard(chunks_lock_);
    outcome->status = status;
    outcome->reply = reply;
    outcome->done = true;
    joining_.erase(file_id);
    // Only a file that was made is remembered: after a failure the chunks
    // that are left may be joined again.
    if (status == 200 && !joined_.contains(file_id)) {
      joined_.emplace(file_id, outcome);
      joined_order_.push_back(file_id);
      if (joined_order_.size() > JOINS_REMEMBERED) {
        joined_.erase(joined_order_.front());
        joined_order_.pop_front();
      }
    }
  }
  join_done_.notify_all();
}

void UploadManager::finish_folder(const fs::path& folder, ChunkAnnouncement announced, const JoinedFile& file,
                                  bool remembered) {
  std::lock_guard guard(chunks_lock_);
  if (remembered) {
    // The record comes first: from then on the upload is answered with its
    // file, whatever of the rest is left after a stop.
    announced.joined = file;
    try {
      write_announcement(folder, announced);
      std::vector<std::string> rest;
      if (DIR* dir = ::opendir(folder.c_str())) {
        while (struct dirent* entry = ::readdir(dir)) {
          std::string_view name = entry->d_name;
          if (name != "." && name != ".." && name != ANNOUNCEMENT_FILE) rest.emplace_back(name);
        }
        ::closedir(dir);
      }
      for (const auto& name : rest) ::unlink((folder / name).c_str());
      return;
    } catch (const SystemError& e) {
      core::print_line(std::string("❌ Cannot record the finished upload: ") + core::escape_control(e.what()));
    }
  }
  remove_chunk_folder(temp_dir_, folder);
}

void UploadManager::drop_if_empty(const std::string& file_id) {
  std::lock_guard guard(chunks_lock_);
  if (arrivals_.contains(file_id)) return;
  fs::path folder = chunk_folder(temp_dir_, file_id);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    auto name = entry.path().filename();
    if (name != ANNOUNCEMENT_FILE && name != DATA_FILE) return;
  }
  if (!ec) remove_chunk_folder(temp_dir_, folder);
}

void UploadManager::drop_upload(const std::string& file_id) {
  std::lock_guard guard(chunks_lock_);
  remove_chunk_folder(temp_dir_, chunk_folder(temp_dir_, file_id));
}

bool UploadManager::_handle_chunked_upload(http::FileServerHandler& handler) {
  try {
    std::string index_text = handler.header("X-Chunk-Index");
    std::uint64_t index = bounded_number("X-Chunk-Index", index_text);
    auto total_header = handler.head().headers.find("X-Total-Chunks");
    std::string total_text = total_header ? std::string(*total_header) : "1";
    std::uint64_t total = bounded_number("X-Total-Chunks", total_text);
    auto name_header = handler.head().headers.find("X-Filename");
    std::string requested = name_header ? core::utf8_replace_invalid(http::percent_decode(*name_header)) : "unknown";
    auto filename = plain_file_name(requested);
    if (!filename) throw Refused(400, "Invalid filename");

    if (auto problem = name_problem(*filename)) throw Refused(400, *problem);

    std::string file_id = handler.header("X-File-Id");
    // An id the server makes can never be sent again, so its join is not remembered.
    bool own_id = !file_id.empty();
    if (!own_id) file_id = md5_hex16(*filename + "_" + seconds_text());
    const std::string client =
        access::fingerprint_for(access::normalize_ip(handler.get_effective_client_ip()), handler.user_agent());
    if (file_id.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
      throw Refused(400, "Invalid file id: it must not contain path separators");
    if (file_id.size() > MAX_FILE_ID_LENGTH)
      throw Refused(400, "Invalid file id: it is longer than " + std::to_string(MAX_FILE_ID_LENGTH) + " characters");

    if (verbose_chunk_logs_)
      core::print_line("📦 Chunk " + std::to_string(index + 1) + "/" + std::to_string(total) +
                       " for: " + core::escape_control(*filename) + " (ID: " + core::escape_control(file_id) + ")");

    std::uint64_t length = handler.content_length();
    if (length > 2 * chunk_size_) throw Refused(413, "Chunk too large. Max: " + format_size(2 * chunk_size_));
    if (total > MAX_TOTAL_CHUNKS)
      throw Refused(400, "X-Total-Chunks " + std::string(core::trim(total_text)) +
                             " is out of range: a file has at most " + std::to_string(MAX_TOTAL_CHUNKS) + " chunks");
    if (index >= total)
      throw Refused(400, "Chunk index " + std::string(core::trim(index_text)) + " is out of range: the file has " +
                             std::to_string(total) + " chunks");

    ordered_json received;
    received["success"] = true;
    received["chunk"] = index;
    received["file_id"] = file_id;
    received["message"] = chunk_record_message(index, total);

    auto answer_join = [&](const JoinOutcome& join) {
      _send_json_response(handler, join.status, join.reply);
      return join.status == 200;
    };
    std::optional<std::uint64_t> file_size;
    if (auto declared = handler.head().headers.find("X-File-Size"))
      file_size = declared_file_size(std::string(*declared), index, total, length, chunk_size_);
    ChunkPlan plan = plan_chunk(file_id, client, *filename, index, total, length, file_size);
    if (plan.kind == ChunkPlan::answered) {
      // A repeat of a chunk of a file joined (or being joined) by another request.
      drain_body(handler);
      return answer_join(*plan.outcome);
    }
    bool answered = false;
    bool kept = false;  // this request's bytes are the ones held for the chunk
    try {
      if (plan.kind == ChunkPlan::held) drain_body(handler);
      if (plan.kind == ChunkPlan::in_place)
        answered = write_in_place(handler, file_id, index, total, plan.offset, received, kept);
      if (plan.kind == ChunkPlan::own_file) kept = write_own_file(handler, file_id, index);
    } catch (const SystemError& e) {
      // The upload was cancelled while this chunk came: its folder is gone, as it should be.
      if (was_cancelled(file_id)) {
        if (handler.head_sent()) return false;
        throw Refused(410, cancelled_upload(file_id));
      }
      if (handler.head_sent()) {
        // Answered as received, then not put on the disk: it stays unmarked,
        // and the upload's status tells the client to send it again.
        core::print_line(std::string("❌ Chunked upload error: ") + core::escape_control(e.what()));
        if (is_out_of_space(e.code)) drop_upload(file_id);
        return false;
      }
      // The folder went with a join another request made meanwhile.
      if (auto outcome = finished_join(file_id, client, *filename, total)) return answer_join(*outcome);
      if (!is_out_of_space(e.code)) {
        drop_if_empty(file_id);
        throw;
      }
      // A full volume: the upload cannot finish, and its chunks are freed.
      // The text tells the space as the chunk met it, before its own is given back.
      std::string text = not_enough_space(length, free_for_uploads_text());
      drop_upload(file_id);
      throw Refused(507, text);
    } catch (const Refused&) {
      throw;
    } catch (...) {
      drop_if_empty(file_id);
      throw;
    }
    if (verbose_chunk_logs_ && plan.kind != ChunkPlan::held)
      core::print_line("   ✅ Chunk " + std::to_string(index) + " saved (" + format_size(length) + ")");
    if (answered) return true;

    // Whichever chunk completes the set joins the file, whatever the order.
    // A chunk that another request's join took in says "received" as any
    // other; a copy of a chunk held already, or of the chunk whose request
    // joins the file, answers the join's outcome.
    bool joined_already = false;
    if (auto outcome = claim_join(file_id, client, *filename, total, index, joined_already)) {
      outcome->remembered = own_id;
      if (verbose_chunk_logs_) core::print_line("🔧 Reassembling file: " + core::escape_control(*filename));
      return _reassemble_file(file_id, *filename, total, handler, outcome);
    }
    if (auto outcome = joined_already ? finished_join(file_id, client, *filename, total) : nullptr) {
      if (!kept || outcome->index == index) return answer_join(*outcome);
    }
    _send_json_response(handler, 200, received);
    return true;
  } catch (const Refused& e) {
    if (handler.head_sent()) return false;
    ordered_json reply = {{"success", false}};
    // A page can tell a cancelled upload from other refusals and send its file under a new id.
    if (e.status == 410) reply["cancelled"] = true;
    reply["error"] = e.what();
    _send_json_response(handler, e.status, reply);
    return false;
  } catch (const std::exception& e) {
    core::print_line(std::string("❌ Chunked upload error: ") + core::escape_control(e.what()));
    if (!handler.head_sent()) _send_json_response(handler, 500, {{"success", false}, {"error", e.what()}});
    return false;
  }
}

std::pair<std::string, std::uint64_t> UploadManager::publish_in_place(const fs::path& folder,
                                                                      const std::string& filename, std::uint64_t size) {
  fs::path data = folder / DATA_FILE;
  int fd = ::open(data.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw SystemError("Cannot open the upload's data", errno);
  try {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw SystemError("Cannot open the upload's data", errno);
    if (static_cast<std::uint64_t>(st.st_size) < size) throw SystemError("The upload's data is short", EIO);
    // An attempt at the last chunk that was longer than the one kept.
    if (static_cast<std::uint64_t>(st.st_size) > size) {
      if (::ftruncate(fd, static_cast<off_t>(size)) != 0) throw SystemError("Cannot write file", errno);
      if (int error = core::sync_file_data(fd)) throw SystemError("Cannot write file", error);
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return {publish_once(data, upload_dir_, filename), size};
}

bool UploadManager::_reassemble_file(const std::string& file_id, const std::string& filename,
                                     std::uint64_t total_chunks, http::FileServerHandler& handler,
                                     const std::shared_ptr<JoinOutcome>& outcome) {
  // Called with the join claimed; its outcome is told however this ends.
  int status = 500;
  ordered_json reply = {{"success", false}, {"error", "Failed to reassemble file"}};
  struct End {
    UploadManager& self;
    const std::string& id;
    const std::shared_ptr<JoinOutcome>& outcome;
    int& status;
    ordered_json& reply;
    ~End() { self.end_join(id, outcome, status, reply); }
  } end{*this, file_id, outcome, status, reply};

  fs::path folder = chunk_folder(temp_dir_, file_id);
  auto held = held_chunks(folder, total_chunks);
  // A file put together by an earlier run that stopped before it was linked
  // (or answered) is whole; the chunks it used up are not needed.
  struct stat joined_stat {};
  const bool joined_before = ::lstat((folder / JOINED_DATA_FILE).c_str(), &joined_stat) == 0;
  if (!joined_before && held.size() != total_chunks) {
    // Only when chunks vanished after they were counted.
    std::string list = missing_chunks(held, total_chunks);
    core::print_line("❌ Missing chunks: " + list);
    status = 400;
    reply = {{"success", false}, {"error", "Missing chunks: " + list}};
    _send_json_response(handler, status, reply);
    return false;
  }

  auto announced = read_announcement(folder);
  std::optional<std::uint64_t> chunk_size = announced ? announced->chunk_size : std::nullopt;
  bool in_place = chunk_size.has_value() && !joined_before;
  const std::uint64_t step = chunk_size.value_or(0);  // where chunk i starts: i x step
  std::uint64_t expected = 0;
  for (auto& [i, chunk] : held) {
    expected += chunk.size;
    in_place = in_place && chunk.placed;
  }
  try {
    std::string final_name;
    std::uint64_t size = 0;
    if (joined_before) {
      size = static_cast<std::uint64_t>(joined_stat.st_size);
      final_name = publish_once(folder / JOINED_DATA_FILE, upload_dir_, filename);
    } else if (in_place) {
      // Every chunk is in its place in the data file, which becomes the file.
      if (verbose_chunk_logs_)
        for (std::uint64_t i = 0; i < total_chunks; i += 10)
          core::print_line("   📊 Progress: " + std::to_string(i + 1) + "/" + std::to_string(total_chunks) + " chunks");
      std::tie(final_name, size) =
          publish_in_place(folder, filename, (total_chunks - 1) * step + held.rbegin()->second.size);
    } else {
      // The file is put together in the staging folder and appears in the
      // shared folder, under its free name, only once it is whole and on the disk.
      StagedFile joined(temp_dir_);
      int data = -1;
      if (chunk_size) data = ::open((folder / DATA_FILE).c_str(), O_RDWR | O_CLOEXEC);
      struct CloseData {
        int& fd;
        ~CloseData() {
          if (fd >= 0) ::close(fd);
        }
      } close_data{data};
      for (auto& [i, chunk] : held) {
        if (chunk.placed) {
          if (data < 0) throw SystemError("Cannot open the upload's data", errno ? errno : ENOENT);
          joined.append_range(data, i * step, chunk.size);
          // The mark goes before the bytes it stands for.
          unmark_placed(folder, i, chunk.size);
          // Its place is given back at once, as a chunk file is removed once
          // copied, so the join never needs much more than the file's size.
          if (chunk.size > 0)
            ::fallocate(data, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(i * step),
                        static_cast<off_t>(chunk.size));
        } else {
          fs::path own = folder / chunk_file_name(i);
          joined.append_file(own);
          ::unlink(own.c_str());
        }
        if (verbose_chunk_logs_ && i % 10 == 0)
          core::print_line("   📊 Progress: " + std::to_string(i + 1) + "/" + std::to_string(total_chunks) + " chunks");
      }
      size = joined.size();
      // Kept in the chunk folder, whole, until it has its name.
      if (!joined.publish_as(folder / JOINED_DATA_FILE))
        throw SystemError("Cannot store the joined file", EEXIST);
      final_name = publish_once(folder / JOINED_DATA_FILE, upload_dir_, filename);
    }
    if (verbose_chunk_logs_) core::print_line("   📝 Writing to: " + core::escape_control(final_name));
    finish_folder(folder, announced.value_or(ChunkAnnouncement{total_chunks, filename, chunk_size, outcome->client,
                                                               std::nullopt}),
                  {final_name, size}, outcome->remembered);
    core::print_line("✅ File complete: " + core::escape_control(final_name) + " (" + format_size(size) + ")");
    status = 200;
    reply = ordered_json();
    reply["success"] = true;
    reply["complete"] = true;
    reply["filename"] = final_name;
    reply["size"] = size;
    reply["size_human"] = format_size(size);
  } catch (const std::exception& e) {
    core::print_line(std::string("❌ Reassembly error: ") + core::escape_control(e.what()));
    // A join in place leaves every chunk as it was, to be joined again; a
    // copy has used up the chunks joined so far, and the rest cannot make a
    // file any more.
    // The space is told as the join met it, before the upload's own is given back.
    std::uint64_t free = free_for_uploads_text();
    if (!in_place) drop_upload(file_id);
    auto* failure = dynamic_cast<const SystemError*>(&e);
    if (failure && is_out_of_space(failure->code)) {
      status = 507;
      reply = {{"success", false}, {"error", not_enough_space(expected, free)}};
    } else {
      status = 500;
      reply = {{"success", false}, {"error", std::string("Failed to reassemble file: ") + e.what()}};
    }
  }
  _send_json_response(handler, status, reply);
  return status == 200;
}

// ---- whole files ----------------------------------------------------------------

namespace {

// Streams every part named "file" with a file name into its own staged file.
class UploadSink final : public MultipartSink {
 public:
  struct Part {
    std::string requested;             // the disposition's file name
    std::optional<std::string> plain;  // reduced to a plain name
    std::optional<std::string> refusal;  // why the shared folder cannot hold that name
    std::unique_ptr<StagedFile> file;  // null when skipped
    std::uint64_t size = 0;
  };

  UploadSink(const fs::path& temp_dir, std::uint64_t max_size) : temp_dir_(temp_dir), max_size_(max_size) {}

  void part_begin(const PartInfo& info) override {
    current_ = nullptr;
    if (info.name != "file" || !info.filename || info.filename->empty()) return;
    auto& part = parts_.emplace_back();
    part.requested = core::utf8_replace_invalid(*info.filename);
    part.plain = plain_file_name(part.requested);
    if (part.plain) part.refusal = name_problem(*part.plain);
    if (part.plain && !part.refusal) part.file = std::make_unique<StagedFile>(temp_dir_);
    current_ = &part;
  }

  void part_data(std::string_view data) override {
    if (!current_) return;
    current_->size += data.size();
    if (!current_->file) return;
    if (current_->size > max_size_) {
      current_->file.reset();  // too large: kept out, reported when saving
      return;
    }
    current_->file->write(data);
  }

  void part_end() override { current_ = nullptr; }

  std::vector<Part>& parts() { return parts_; }

 private:
  fs::path temp_dir_;
  std::uint64_t max_size_;
  std::vector<Part> parts_;
  Part* current_ = nullptr;
};

}  // namespace

bool UploadManager::_handle_normal_upload(http::FileServerHandler& handler) {
  try {
    std::uint64_t length = handler.content_length();
    if (length > max_file_size_) {
      _send_json_response(handler, 413,
                          {{"success", false}, {"error", "File too large. Maximum: " + format_size(max_file_size_)}});
      return false;
    }
    // The body is measured against what started uploads leave, and then
    // promised its length until its bytes are on the disk.
    std::optional<SpacePromises::Promise> promise;
    std::optional<std::uint64_t> free;
    {
      std::lock_guard space(space_lock_);
      free = free_for_uploads();
      if (!free || *free >= length) promise.emplace(promised_, length);
    }
    if (!promise) {
      _send_json_response(handler, 507, {{"success", false}, {"error", not_enough_space(length, *free)}});
      return false;
    }
    if (length > LARGE_UPLOAD_WARNING)
      core::print_line("⚠️ Large file detected (" + format_size(length) + "). Consider using chunked upload.");

    UploadSink sink(temp_dir_, max_file_size_);
    if (length > 0) {
      auto boundary = multipart_boundary(handler.header("Content-Type"));
      if (!boundary) throw MultipartError("Invalid multipart body: no boundary in Content-Type");
      MultipartParser parser(*boundary, sink);
      read_body_blocks(handler, [&](std::string_view block) {
        parser.feed(block);
        promise->arrived(block.size());
      });
      parser.finish();
    }

    // Only a body read whole and well-formed puts files into the folder.
    ordered_json files = ordered_json::array();
    std::optional<std::string> refusal;
    for (auto& part : sink.parts()) {
      if (!part.plain) continue;
      if (part.refusal) {
        core::print_line("❌ Error saving file: " + *part.refusal);
        refusal = part.refusal;
        continue;
      }
      if (part.size > max_file_size_) {
        core::print_line("❌ File too large: " + core::escape_control(*part.plain) + " (" + format_size(part.size) +
                         ")");
        continue;
      }
      try {
        std::string final_name = part.file->publish(upload_dir_, *part.plain);
        ordered_json record;
        record["filename"] = final_name;
        record["size"] = part.size;
        record["size_human"] = format_size(part.size);
        record["path"] = (upload_dir_ / final_name).string();
        files.push_back(std::move(record));
      } catch (const std::exception& e) {
        core::print_line(std::string("❌ Error saving file: ") + core::escape_control(e.what()));
      }
    }
    if (files.empty()) {
      // A name the folder cannot hold is the reason given, when it is the only one.
      _send_json_response(handler, 400, {{"success", false}, {"error", refusal.value_or("No files uploaded")}});
      return false;
    }
    ordered_json reply;
    reply["success"] = true;
    reply["count"] = files.size();
    reply["files"] = std::move(files);
    _send_json_response(handler, 200, reply);
    return true;
  } catch (const SystemError& e) {
    core::print_line(std::string("❌ Normal upload error: ") + core::escape_control(e.what()));
    if (handler.head_sent()) return false;
    // The staged parts are gone with the sink; nothing of them is listed.
    if (is_out_of_space(e.code))
      _send_json_response(
          handler, 507,
          {{"success", false},
           {"error", not_enough_space(handler.content_length(), free_for_uploads_text())}});
    else
      _send_json_response(handler, 500, {{"success", false}, {"error", e.what()}});
    return false;
  } catch (const std::exception& e) {
    core::print_line(std::string("❌ Normal upload error: ") + core::escape_control(e.what()));
    if (!handler.head_sent()) _send_json_response(handler, 500, {{"success", false}, {"error", e.what()}});
    return false;
  }
}

}  // namespace tarnwell::store

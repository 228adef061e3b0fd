// The cancel of a chunked upload: its staged chunks are dropped, unless its
// file has been joined already.
#include <sys/stat.h>

#include <cerrno>

#include "core/app_log.h"
#include "core/text.h"
#include "store/chunk_folder.h"
#include "store/staged_file.h"
#include "store/upload_manager.h"

namespace tarnwell::store {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t CANCELS_REMEMBERED = 256;

// The name in the shared folder of a data file a join linked there before it
// was cut short (it has a second link then), or nullopt.
std::optional<std::string> linked_already(const fs::path& data, const fs::path& shared) {
  struct stat st {};
  if (::lstat(data.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2) return std::nullopt;
  return name_of_inode(shared, st);
}

}  // namespace

CancelOutcome UploadManager::cancel_upload(const std::string& file_id, const std::string& client) {
  CancelOutcome outcome;
  std::unique_lock guard(chunks_lock_);
  for (;;) {
    started_.wait(guard, [&] { return !starting_.contains(file_id); });
    // Chunks answered before they reached the disk are let finish, so that
    // no request of this upload is left writing into a folder that is gone.
    wait_for_syncs(guard, file_id);
    auto running = joining_.find(file_id);
    if (running == joining_.end()) break;
    if (running->second->client != client) return outcome;
    // The join goes first; then the folder is looked at again.
    auto join = running->second;
    join_done_.wait(guard, [&] { return join->done; });
  }
  if (auto done = joined_.find(file_id); done != joined_.end()) {
    if (done->second->client != client) return outcome;
    outcome.kind = CancelOutcome::complete;
    outcome.filename = done->second->reply.value("filename", "");
    return outcome;
  }
  fs::path folder = chunk_folder(temp_dir_, file_id);
  auto announced = read_announcement(folder);
  if (!announced || !announced->open_to(client)) return outcome;
  if (announced->joined) {
    outcome.kind = CancelOutcome::complete;
    outcome.filename = announced->joined->name;
    return outcome;
  }
  // A join cut short after its file was linked: the file is there, and stays.
  for (const char* data : {JOINED_DATA_FILE, DATA_FILE}) {
    if (auto name = linked_already(folder / data, upload_dir_)) {
      outcome.kind = CancelOutcome::complete;
      outcome.filename = *name;
      return outcome;
    }
  }
  if (!remove_chunk_folder(temp_dir_, folder))
    throw SystemError("Cannot remove the upload's chunks", errno);
  if (cancelled_.insert_or_assign(file_id, client).second) {
    cancelled_order_.push_back(file_id);
    if (cancelled_order_.size() > CANCELS_REMEMBERED) {
      cancelled_.erase(cancelled_order_.front());
      cancelled_order_.pop_front();
    }
  }
  core::print_line("🛑 Upload cancelled: " + core::escape_control(announced->filename) + " (ID: " +
                   core::escape_control(file_id) + ")");
  outcome.kind = CancelOutcome::cancelled;
  return outcome;
}

}  // namespace tarnwell::store

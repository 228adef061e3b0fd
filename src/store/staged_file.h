#pragma once
// A file that is written in the staging folder and appears in the shared folder
// only when complete, under a free name taken by an exclusive link. Until then
// it has no name a listing could show; an abandoned one leaves nothing behind.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwell::store {

// A failed system call: "{what}: {strerror}".
struct SystemError : std::runtime_error {
  SystemError(const std::string& what, int error);
  int code;
};

class StagedFile {
 public:
  explicit StagedFile(const std::filesystem::path& staging_dir);
  ~StagedFile();
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;

  void write(std::string_view data);
  // Appends the whole of the file at `source` inside the kernel where it can.
  void append_file(const std::filesystem::path& source);
  // Appends `length` bytes of `fd_in` from `offset` the same way.
  void append_range(int fd_in, std::uint64_t offset, std::uint64_t length);
  std::uint64_t size() const { return size_; }
  int fd() const { return fd_; }

  // Links the file into `dir` under the first free name for `requested`
  // (name, stem_1.ext, ...). Returns the name taken. The staged file is gone
  // afterwards. Both publishing calls put the data and the new entry on the
  // disk before they return, so a name they report survives a power cut.
  std::string publish(const std::filesystem::path& dir, std::string_view requested);

  // Links the file at exactly `target`. False, and the file kept, when an
  // entry of that name exists already; throws SystemError on other failures.
  bool publish_as(const std::filesystem::path& target);

 private:
  void discard() noexcept;
  void sync_data();

  int fd_ = -1;
  std::filesystem::path named_;  // set when the system had no anonymous temp files
  std::uint64_t size_ = 0;
};

// The name in `dir` of the regular file `st` describes, when it has one there.
std::optional<std::string> name_of_inode(const std::filesystem::path& dir, const struct stat& st);

// Writes all of `data` to `fd` or throws SystemError.
void write_all_fd(int fd, std::string_view data, const char* what);

// Copies `fd_in` from its current offset to its end onto `fd_out`, with
// copy_file_range when the file systems allow it. Returns the bytes copied.
std::uint64_t copy_fd(int fd_in, int fd_out);

// Copies `length` bytes of `fd_in` from `offset` onto `fd_out` the same way;
// throws SystemError, also when `fd_in` ends before them.
void copy_range(int fd_in, std::uint64_t offset, std::uint64_t length, int fd_out);

// Links `source` (a path or "/proc/self/fd/N") into `dir` under the first free
// name for `requested`; returns that name. Existing entries are never replaced.
std::string link_free_name(const std::filesystem::path& source, const std::filesystem::path& dir,
                           std::string_view requested, bool follow);

// Links the file at `source`, whose data is on the disk already, into `dir`
// under the first free name for `requested` and puts that entry on the disk
// too; returns the name taken. `source` keeps its own name.
std::string publish_named(const std::filesystem::path& source, const std::filesystem::path& dir,
                          std::string_view requested);

}  // namespace tarnwell::store

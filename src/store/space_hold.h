#pragma once
// Space held on the volume for uploads that have started: a chunked upload's
// data file is allocated whole at its first chunk, and a whole-file body is
// promised its declared length while it arrives, so that a later upload is
// measured against what is really left.
#include <atomic>
#include <cstdint>
#include <filesystem>

namespace tarnwell::store {

// Allocates the first `size` bytes of the file `fd` on the disk, the file
// taking that size (fallocate, or posix_fallocate where the file system has
// no such call). Throws SystemError (ENOSPC when they do not fit).
void allocate_file(int fd, std::uint64_t size);

// Gives the disk blocks of `length` bytes at `offset` of the file at `path`
// back to the volume, the file keeping its size; a failure is ignored.
void release_range(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length);

// The bytes promised to bodies still arriving that are not on the disk yet.
class SpacePromises {
 public:
  // One body's promise: what it has not brought yet, given back as it arrives
  // and whole when the body ends.
  class Promise {
   public:
    Promise(SpacePromises& owner, std::uint64_t bytes);
    ~Promise();
    Promise(const Promise&) = delete;
    Promise& operator=(const Promise&) = delete;
    void arrived(std::uint64_t bytes);

   private:
    SpacePromises& owner_;
    std::uint64_t left_;
  };

  std::uint64_t outstanding() const { return outstanding_.load(); }

 private:
  std::atomic<std::uint64_t> outstanding_{0};
};

}  // namespace tarnwell::store

#pragma once
// An exclusive lock between processes, held on a lock file for as long as the
// object lives (flock(2)): two programs on one data folder take turns.
#include <filesystem>

namespace tarnwell::core {

class FileLock {
 public:
  // Opens (creating, mode 0600) `file` and waits until the lock is ours.
  // When the file cannot be opened or locked, nothing is held: held() says so.
  explicit FileLock(const std::filesystem::path& file);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace tarnwell::core

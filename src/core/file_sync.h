#pragma once
// Putting what was written on the disk before it is reported as stored: the
// data of a file, and the folder entry that names it.
#include <cstdint>
#include <filesystem>

namespace tarnwell::core {

enum class SyncTarget { file_data, folder };

// Called just before each sync, with what is synced and its descriptor; null
// by default. Tests install one to see where the syncs fall.
using SyncHook = void (*)(SyncTarget target, int fd);
void set_sync_hook(SyncHook hook);

// fdatasync of an open file: its bytes and its size. 0, or the errno.
int sync_file_data(int fd);

// fsync of a folder, so that entries made or renamed in it last. 0, or the errno.
int sync_folder(const std::filesystem::path& dir);

// Starts writing `length` bytes of `fd` from `offset` to the disk without
// waiting, so that a later sync_file_data finds less to do. Promises nothing.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace tarnwell::core

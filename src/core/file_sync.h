#pragma once
// Putting what was written on the disk before it is reported as stored: the
// data of a file, and the folder entry that names it.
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

}  // namespace tarnwell::core

/*
 * Gives each test its own temporary directory and small helpers to write, read and date files in
 * it. TempFolder creates root and the shared folder in SetUp and removes them in TearDown, so a
 * fixture that overrides either must call the base version.
 */
#pragma once
// A shared folder in a fresh temporary directory, removed afterwards.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace tarnwell::store::testing {

inline std::filesystem::path make_temp_dir(const char* prefix) {
  // mkdtemp replaces the six X in place, so the pattern must be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  // Replaces existing content; binary mode keeps line ends as given.
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets the modification time to `seconds` since the epoch.
inline void set_mtime(const std::filesystem::path& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = make_temp_dir("tarnwell_store_");
    shared = root / "ServerUploads";
    std::filesystem::create_directories(shared);
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::filesystem::path root, shared;
};

}  // namespace tarnwell::store::testing

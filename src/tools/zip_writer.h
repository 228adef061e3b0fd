#pragma once
// ZIP archives of tool results, written with deflate from files on disk.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tarnwell::tools {

struct ZipEntry {
  std::string name;  // UTF-8
  std::filesystem::path source;
};

// Writes `archive` with one entry per source, in order, each dated now.
void write_zip_file(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries);

}  // namespace tarnwell::tools

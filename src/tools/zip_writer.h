#pragma once
// ZIP archives of tool results, written from files on disk; entries that
// compress are deflated, the rest stored.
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

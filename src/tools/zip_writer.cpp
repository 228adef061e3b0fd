/*
 * Packs files from disk into one ZIP archive. The requested entries become sources for a
 * core::ZipStream plan, and the planned archive is then written piece by piece to the target file.
 * A std::exception raised on the way leaves as a ToolError with status 500.
 */
#include "tools/zip_writer.h"

#include <ctime>
#include <fstream>

#include "core/zip_stream.h"
#include "tools/tool_reply.h"

namespace tarnwell::tools {

void write_zip_file(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries) {
  try {
    std::vector<core::ZipSource> sources;
    for (const auto& entry : entries) sources.push_back({entry.name, entry.source});
    core::ZipOptions options;
    // A bare name such as "out.zip" has an empty parent path, so the current directory stands in
    // for it.
    options.spool_dir = archive.parent_path().empty() ? std::filesystem::path(".") : archive.parent_path();
    // The result goes to a file, so nothing waits for a first byte.
    options.deflate_budget = UINT64_MAX;
    options.mtime = std::time(nullptr);
    auto zip = core::ZipStream::plan(sources, options);
    // Compared before the output is opened, so a source left out of the plan fails the call
    // without truncating an existing archive.
    if (zip.entry_count() != entries.size()) throw std::runtime_error("a file to archive cannot be read");
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + archive.filename().string());
    zip.write([&out](std::string_view bytes) {
      if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        throw std::runtime_error("cannot write the archive");
    });
    // Closing flushes buffered bytes, so a full disk may show up only here; the stream has to be
    // tested afterwards.
    out.close();
    if (!out) throw std::runtime_error("cannot write the archive");
  } catch (const ToolError&) {
    // Rethrown as it is, so its own status and text are not wrapped in the 500 below.
    throw;
  } catch (const std::exception& e) {
    throw ToolError(500, std::string("ZIP error: ") + e.what());
  }
}

}  // namespace tarnwell::tools

// The archive is planned before its first byte and written while its files are
// read (core/zip_stream.h); deflated entries wait in the staging folder in a
// file without a name.
#include "store/zip_archive.h"

#include "core/app_log.h"
#include "store/upload_manager.h"

namespace tarnwell::store {

std::pair<std::optional<core::ZipStream>, std::string> create_zip_archive(const UploadManager& uploads,
                                                                        const std::vector<std::string>& names) {
  try {
    std::vector<core::ZipSource> sources;
    for (const auto& name : names) {
      // Names that fail the check are left out; so are files that vanish before
      // they are opened.
      auto target = uploads.download_file(name);
      if (target.path) sources.push_back({name, *target.path});
    }
    core::ZipOptions options;
    options.spool_dir = uploads.temp_dir();
    return {core::ZipStream::plan(sources, options), ""};
  } catch (const std::exception& e) {
    core::print_line(std::string("ZIP creation error: ") + e.what());
    return {std::nullopt, e.what()};
  }
}

}  // namespace tarnwell::store

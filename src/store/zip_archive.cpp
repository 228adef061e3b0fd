// The archive is planned before its first byte and written while its files are
// read (core/zip_stream.h); deflated entries wait in the staging folder in a
// file without a name.
#include "store/zip_archive.h"

#include <filesystem>
#include <unordered_map>

#include "core/app_log.h"
#include "store/upload_manager.h"

namespace tarnwell::store {

std::pair<std::optional<core::ZipStream>, std::string> create_zip_archive(const UploadManager& uploads,
                                                                        const std::vector<std::string>& names,
                                                                        const std::function<bool()>& client_gone) {
  try {
    std::vector<core::ZipSource> sources;
    // A name asked for again is checked once.
    std::unordered_map<std::string, std::optional<std::filesystem::path>> checked;
    for (const auto& name : names) {
      auto [known, first] = checked.try_emplace(name);
      if (first) known->second = uploads.download_file(name).path;
      // Names that fail the check are left out; so are files that vanish before
      // they are opened.
      if (known->second) sources.push_back({name, *known->second});
    }
    core::ZipOptions options;
    options.spool_dir = uploads.temp_dir();
    options.abandoned = client_gone;
    return {core::ZipStream::plan(sources, options), ""};
  } catch (const core::ZipPlanAbandoned&) {
    return {std::nullopt, std::string(ZIP_CLIENT_GONE)};
  } catch (const std::exception& e) {
    core::print_line(std::string("ZIP creation error: ") + e.what());
    return {std::nullopt, e.what()};
  }
}

}  // namespace tarnwell::store

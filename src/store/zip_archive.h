#pragma once
// Several shared files as one ZIP download.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/zip_stream.h"

namespace tarnwell::store {

class UploadManager;

// The archive of the names that pass the download check, in the order given
// (a name asked for twice is added twice), planned and ready to be written; or
// nullopt and the message after the log line "ZIP creation error: {error}".
std::pair<std::optional<core::ZipStream>, std::string> create_zip_archive(const UploadManager& uploads,
                                                                        const std::vector<std::string>& names);

}  // namespace tarnwell::store

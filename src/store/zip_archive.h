#pragma once
// Several shared files as one ZIP download.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/zip_stream.h"

namespace tarnwell::store {

class UploadManager;

// The message when the client left while its archive was planned.
inline constexpr std::string_view ZIP_CLIENT_GONE = "The client left before the archive was ready";

// The archive of the names that pass the download check, in the order given
// (a name asked for twice is added twice, from one reading of the file),
// planned and ready to be written; or nullopt and the message after the log
// line "ZIP creation error: {error}". `client_gone`, asked while the archive
// is planned, ends the planning early when it turns true: then the message
// is ZIP_CLIENT_GONE and nothing is logged, since a client that left is no
// failure of the server.
std::pair<std::optional<core::ZipStream>, std::string> create_zip_archive(
    const UploadManager& uploads, const std::vector<std::string>& names,
    const std::function<bool()>& client_gone = {});

}  // namespace tarnwell::store

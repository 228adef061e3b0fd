#pragma once
// The dashboard's summary figures, also the body of GET /api/stats.
#include <vector>

#include <nlohmann/json.hpp>

#include "store/upload_manager.h"

namespace tarnwell::web {

// The shared folder's statistics followed by total_sent ("0 B"),
// total_received (the folder's total size as text), active_peers (0) and
// avg_speed ("N/A").
nlohmann::ordered_json get_stats(const store::UploadManager& upload_manager);
// The same over a listing the caller already holds.
nlohmann::ordered_json get_stats(const store::UploadManager& upload_manager,
                                 const std::vector<store::ListedFile>& listing);

}  // namespace tarnwell::web

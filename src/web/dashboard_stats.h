#pragma once
// The dashboard's summary figures, also the body of GET /api/stats.
#include <nlohmann/json.hpp>

namespace tarnwell::store {
class UploadManager;
}

namespace tarnwell::web {

// The shared folder's statistics followed by total_sent ("0 B"),
// total_received (the folder's total size as text), active_peers (0) and
// avg_speed ("N/A").
nlohmann::ordered_json get_stats(const store::UploadManager& upload_manager);

}  // namespace tarnwell::web

#include "web/dashboard_stats.h"

#include "store/upload_manager.h"

namespace tarnwell::web {

nlohmann::ordered_json get_stats(const store::UploadManager& upload_manager) {
  nlohmann::ordered_json stats = upload_manager.get_stats();
  nlohmann::ordered_json received = stats["total_size_human"];
  stats["total_sent"] = "0 B";
  stats["total_received"] = received;
  stats["active_peers"] = 0;
  stats["avg_speed"] = "N/A";
  return stats;
}

}  // namespace tarnwell::web

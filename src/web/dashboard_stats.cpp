/*
 * Adds the transfer figures to the upload manager's statistics. Both overloads go through one
 * helper, so they add the same keys.
 */
#include "web/dashboard_stats.h"

#include "store/upload_manager.h"

namespace tarnwell::web {

namespace {

nlohmann::ordered_json with_transfer_figures(nlohmann::ordered_json stats) {
  // Copied out first: adding keys to an ordered_json can move its stored values and invalidate
  // references to them.
  nlohmann::ordered_json received = stats["total_size_human"];
  stats["total_sent"] = "0 B";
  stats["total_received"] = received;
  stats["active_peers"] = 0;
  stats["avg_speed"] = "N/A";
  return stats;
}

}  // namespace

nlohmann::ordered_json get_stats(const store::UploadManager& upload_manager) {
  return with_transfer_figures(upload_manager.get_stats());
}

nlohmann::ordered_json get_stats(const store::UploadManager& upload_manager,
                                 const std::vector<store::ListedFile>& listing) {
  return with_transfer_figures(upload_manager.get_stats(listing));
}

}  // namespace tarnwell::web

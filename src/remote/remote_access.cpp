/*
 * Loads and saves the remote-access record as a JSON file and holds it in memory as two immutable
 * snapshots, the whole record and the pair derived from it. Readers take a shared pointer and keep
 * their snapshot unchanged while a writer swaps in a new one. The constructor and save fill both
 * from one record, while reread renews the pair alone.
 */
#include "remote/remote_access.h"

#include <ctime>

#include "core/app_log.h"
#include "core/json_file.h"
#include "core/json_truth.h"

namespace tarnwell::remote {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

ordered_json default_remote_access() {
  return ordered_json{{"enabled", false}, {"public_url", ""}, {"tunnel_type", "none"}, {"auth_token", ""}};
}

ordered_json load_remote_access(const fs::path& file) {
  try {
    if (auto value = core::load_json_file(file); value && value->is_object()) return *value;
  } catch (const std::exception&) {
    // unreadable or not JSON: the default record
  }
  return default_remote_access();
}

std::string save_remote_access(const fs::path& file, const ordered_json& record) {
  std::string error = core::save_json_file(file, record, core::JsonText::ascii);
  if (!error.empty()) core::print_line("Error saving remote access config: " + error);
  return error;
}

Published published_of(const ordered_json& record) {
  Published out;
  if (auto it = record.find("enabled"); it != record.end()) out.enabled = core::json_truth(*it);
  // A public_url of another type, such as null, leaves the text empty, and is_published() is then
  // false even with enabled set.
  if (auto it = record.find("public_url"); it != record.end() && it->is_string()) out.public_url = it->get<std::string>();
  return out;
}

std::string local_time_text() {
  std::time_t now = std::time(nullptr);
  struct tm parts {};
  // Fills the caller's own struct, so handlers on several threads do not share the static buffer
  // of localtime.
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

RemoteAccess::RemoteAccess(fs::path file) : file_(std::move(file)) {
  ordered_json record = load_remote_access(file_);
  // The pair has to be derived first, because the next line moves the record away.
  published_.store(std::make_shared<const Published>(published_of(record)));
  config_.store(std::make_shared<const ordered_json>(std::move(record)));
}

std::string RemoteAccess::save(ordered_json record) {
  std::lock_guard guard(save_lock_);
  std::string error = save_remote_access(file_, record);
  if (!error.empty()) return error;
  published_.store(std::make_shared<const Published>(published_of(record)));
  config_.store(std::make_shared<const ordered_json>(std::move(record)));
  return {};
}

Published RemoteAccess::reread() {
  std::lock_guard guard(save_lock_);  // never undoes a save that lands meanwhile
  Published now = published_of(load_remote_access(file_));
  published_.store(std::make_shared<const Published>(now));
  return now;
}

}  // namespace tarnwell::remote

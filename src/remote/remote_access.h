#pragma once
// remote_access.json: whether remote access is on, the tunnel's public URL
// and the kind of tunnel. The whole record (REMOTE_CONFIG) and the published
// pair (REMOTE_ENABLED, PUBLIC_URL) are each replaced whole and read without
// locks; the window re-reads the published pair from the file every 3 s.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnwell::remote {

// What is published: the URL counts only while remote access is on.
struct Published {
  bool enabled = false;
  std::string public_url;
  bool is_published() const { return enabled && !public_url.empty(); }
};

// enabled false, public_url "", tunnel_type "none", auth_token "".
nlohmann::ordered_json default_remote_access();

// The stored object as it is; the default record when the file is missing,
// unreadable, not JSON or not an object.
nlohmann::ordered_json load_remote_access(const std::filesystem::path& file);

// Writes the record with an indent of 2 and \u escapes. Empty text on
// success; otherwise prints "Error saving remote access config: {error}" and
// returns the error.
std::string save_remote_access(const std::filesystem::path& file, const nlohmann::ordered_json& record);

// The published pair of a record: `enabled` by its truth, `public_url` when it is text.
Published published_of(const nlohmann::ordered_json& record);

// Local time as "YYYY-MM-DD HH:MM:SS".
std::string local_time_text();

class RemoteAccess {
 public:
  explicit RemoteAccess(std::filesystem::path file);

  std::shared_ptr<const nlohmann::ordered_json> config() const { return config_.load(); }
  std::shared_ptr<const Published> published() const { return published_.load(); }

  // Writes `record`; only once the file holds it does it become the whole
  // record and the published pair. Returns the error of a failed write, in
  // which case nothing in memory changes.
  std::string save(nlohmann::ordered_json record);

  // Reads the file again and replaces the published pair (not the record).
  Published reread();

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::mutex save_lock_;  // one save at a time, so the file and memory agree
  std::atomic<std::shared_ptr<const nlohmann::ordered_json>> config_;
  std::atomic<std::shared_ptr<const Published>> published_;
};

}  // namespace tarnwell::remote

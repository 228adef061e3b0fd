#pragma once
// What the tool endpoints are handed: where tool requests make their working
// folders, how long a child program or a PDF rendering may run, and the shared folder whose
// figures the tool pages' sidebar shows.
#include <chrono>
#include <filesystem>

namespace tarnwell::store {
class UploadManager;
}

namespace tarnwell::tools {

struct ToolSettings {
  // Empty: the system's temporary folder.
  std::filesystem::path temp_root;
  // Encoding, probing a video, converting an office document.
  std::chrono::milliseconds video_time_out{900'000};
  std::chrono::milliseconds probe_time_out{120'000};
  std::chrono::milliseconds office_time_out{180'000};
  // Rendering every page of a PDF to images.
  std::chrono::milliseconds render_time_out{300'000};
};

struct ToolContext {
  const ToolSettings& settings;
  const store::UploadManager& uploads;
};

}  // namespace tarnwell::tools

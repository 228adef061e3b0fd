#pragma once
// Small JPEG thumbnails of the shared folder's pictures for the file grid,
// made with libvips (shrink-on-load, so a large photo is never decoded whole)
// and kept in a cache folder keyed by name, size and modification time.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::store {

class UploadManager;

inline constexpr int THUMBNAIL_MAX_SIDE = 320;
// Pictures with more pixels than this are not decoded at all.
inline constexpr std::uint64_t THUMBNAIL_MAX_PIXELS = 100'000'000;

struct Thumbnail {
  std::optional<std::filesystem::path> path;  // the cached JPEG when there is one
  std::string error;                          // why there is none
};

// The thumbnail of the listed file `name`, made when the cache has none for
// its current size and time. Names are checked as downloads are; files that
// are not listed, not pictures or not readable by libvips give no thumbnail.
Thumbnail thumbnail_for(const UploadManager& uploads, std::string_view name);

// The cache folder inside the staging folder.
std::filesystem::path thumbnail_cache_dir(const UploadManager& uploads);

}  // namespace tarnwell::store

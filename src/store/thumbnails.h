#pragma once
// Small JPEG thumbnails for the file grid, kept in a cache folder keyed by
// name, size and modification time: of pictures, made with libvips
// (shrink-on-load, so a large photo is never decoded whole), and of videos (a
// frame) and PDF documents (the first page), made by the makers the program
// hands over at start.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwell::store {

class UploadManager;

inline constexpr int THUMBNAIL_MAX_SIDE = 320;
// A PDF's first page as a phone's preview shows it: at most this many pixels a
// side (`?size=page` on the route).
inline constexpr int THUMBNAIL_PAGE_SIDE = 1280;
// Pictures with more pixels than this are not decoded at all, nor those whose
// decoded pixels would take more bytes than these many in 8-bit RGBA (bands
// and bits a sample count, from the header alone).
inline constexpr std::uint64_t THUMBNAIL_MAX_PIXELS = 100'000'000;
inline constexpr std::uint64_t THUMBNAIL_MAX_DECODED_BYTES = THUMBNAIL_MAX_PIXELS * 4;

// Thumbnails made at once; a request waits at most THUMBNAIL_SLOT_WAIT for a
// free slot and is then answered busy. Requests for a name whose thumbnail is
// being made wait for it and share its outcome.
inline constexpr int THUMBNAIL_SLOTS = 2;
inline constexpr std::chrono::seconds THUMBNAIL_SLOT_WAIT{20};

// Replaces THUMBNAIL_SLOT_WAIT (tests).
void set_thumbnail_slot_wait(std::chrono::milliseconds wait);

// Writes a JPEG of at most `side` pixels a side for `source` at `target`;
// throws when it cannot: ThumbnailRefused to have the request answered with
// its status and text, anything else answers "File not found".
using ThumbnailMaker =
    std::function<void(const std::filesystem::path& source, const std::filesystem::path& target, int side)>;

struct ThumbnailRefused : std::runtime_error {
  ThumbnailRefused(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

struct MediaThumbnailMakers {
  ThumbnailMaker video;
  ThumbnailMaker pdf;
};

// Set once by the program before it serves; without them, videos and PDF
// documents have no thumbnail.
void set_media_thumbnail_makers(MediaThumbnailMakers makers);

// "picture", "video", "pdf" or empty: what kind of thumbnail a name gets, by
// its extension.
std::string_view thumbnail_kind(std::string_view name);

struct Thumbnail {
  std::optional<std::filesystem::path> path;  // the cached JPEG when there is one
  std::string error;                          // why there is none
  bool busy = false;                          // no slot was free in time
  int refused_status = 0;                     // a maker's refusal (ThumbnailRefused): its status
};

// The thumbnail of the listed file `name`, made when the cache has none for
// its current size and time. Names are checked as downloads are; files that
// are not listed, of no kind above or not readable give no thumbnail, and
// leave nothing in the cache.
// One name's thumbnail is made once at a time: a request that comes while it
// is made waits and gets the same outcome.
// `side` is THUMBNAIL_MAX_SIDE, or THUMBNAIL_PAGE_SIDE for a PDF's page (any
// other kind then gets its grid thumbnail); each size is cached on its own.
Thumbnail thumbnail_for(const UploadManager& uploads, std::string_view name, int side = THUMBNAIL_MAX_SIDE);

// The cache folder inside the staging folder.
std::filesystem::path thumbnail_cache_dir(const UploadManager& uploads);

}  // namespace tarnwell::store

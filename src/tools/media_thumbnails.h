#pragma once
// The thumbnail makers of videos (a frame, by FFmpeg) and PDF documents (the
// first page, by MuPDF) that the shared folder's thumbnails use.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "store/thumbnails.h"

namespace tarnwell::tools {

// How long FFmpeg may take over one thumbnail.
inline constexpr std::chrono::milliseconds THUMBNAIL_TIME_OUT{20'000};

// The duration FFmpeg's description of a file states ("Duration: 00:01:02.50"), in seconds.
std::optional<double> parse_duration(std::string_view description);

// The frame at 10 % of the video's length and at most 1 s in, at most `side`
// pixels a side, through the same input guard as the video tools and in a
// slot of the heavy children.
void make_video_thumbnail(const std::filesystem::path& video, const std::filesystem::path& jpeg,
                          int side = store::THUMBNAIL_MAX_SIDE);

// How long MuPDF may draw the first page of a PDF for its thumbnail, and its
// replacement (tests).
inline constexpr std::chrono::milliseconds PDF_THUMBNAIL_TIME_OUT{10'000};
void set_pdf_thumbnail_time_out(std::chrono::milliseconds time_out);

// The first page, at most `side` pixels a side, in a slot of the heavy work.
// A document that passes the rendering's limits, or whose rendering a stop
// ends, is refused with the rendering's status and text
// (store::ThumbnailRefused).
void make_pdf_thumbnail(const std::filesystem::path& pdf, const std::filesystem::path& jpeg,
                        int side = store::THUMBNAIL_MAX_SIDE);

store::MediaThumbnailMakers media_thumbnail_makers();

}  // namespace tarnwell::tools

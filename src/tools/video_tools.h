#pragma once
// POST /api/tools/video-compressor, extract-audio and video-blur: FFmpeg on
// the upload in the request's own folder; the result is sent from its file.
#include <string>
#include <string_view>

#include "tools/tool_settings.h"

namespace tarnwell::http {
class FileServerHandler;
}

namespace tarnwell::tools {

// The demuxers FFmpeg may use on an uploaded video (MP4 and MOV, MKV and
// WEBM, AVI).
inline constexpr std::string_view VIDEO_FORMATS = "mov,matroska,avi";

void handle_video_compressor_api(http::FileServerHandler& handler, const ToolContext& tools);
void handle_extract_audio_api(http::FileServerHandler& handler, const ToolContext& tools);
void handle_video_blur_api(http::FileServerHandler& handler, const ToolContext& tools);

// The route of the three paths: hands the request to the handler of its path.
void handle_video_tool_api(http::FileServerHandler& handler, const ToolContext& tools);

// The blur rectangle fitted to a picture of width x height, and the largest
// box-blur radius (at most `blur`) that the rectangle takes in every plane.
struct BlurBox {
  long long x, y, w, h, radius;
};
BlurBox fit_blur_box(long long x, long long y, long long w, long long h, long long blur, int width, int height);

}  // namespace tarnwell::tools

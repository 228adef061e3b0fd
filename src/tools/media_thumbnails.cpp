/*
 * Makes JPEG thumbnails by handing videos to FFmpeg and PDF documents to the page renderer, and
 * bundles both makers for the thumbnail store. A video costs one FFmpeg run when the first guess
 * at the frame suits its length, and a second run otherwise. Failures leave as exceptions.
 */
#include "tools/media_thumbnails.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/child_process.h"
#include "tools/ffmpeg.h"
#include "tools/pdf_render.h"
#include "tools/tool_reply.h"
#include "tools/video_tools.h"

namespace tarnwell::tools {

// The 11 characters after the label are copied because sscanf needs a terminated string:
// "00:01:02.50" gives 0 + 60 + 2.5 = 62.5. A length that is not numeric gives nullopt.
std::optional<double> parse_duration(std::string_view description) {
  auto at = description.find("Duration: ");
  if (at == std::string_view::npos) return std::nullopt;
  std::string text(description.substr(at + 10, 11));
  int h = 0, m = 0;
  double s = 0;
  if (std::sscanf(text.c_str(), "%d:%d:%lf", &h, &m, &s) != 3 || h < 0 || m < 0 || s < 0) return std::nullopt;
  return h * 3600.0 + m * 60.0 + s;
}

namespace {

// FFmpeg's arguments for one frame at `at` seconds into `video`.
std::vector<std::string> frame_arguments(const std::filesystem::path& video, double at,
                                         const std::filesystem::path& jpeg, int max_side) {
  char at_text[32];
  std::snprintf(at_text, sizeof at_text, "%.3f", at);
  std::vector<std::string> args{"-hide_banner", "-nostdin"};
  for (auto& option : ffmpeg_input_guard(VIDEO_FORMATS)) args.push_back(option);
  const std::string side = std::to_string(max_side);
  // With -ss before -i FFmpeg seeks in the input instead of decoding up to the frame. The scale
  // keeps the aspect ratio: for a side of 320, 1920x1080 becomes 320x180.
  args.insert(args.end(), {"-ss", at_text, "-i", video.string(), "-map", "0:v:0", "-frames:v", "1", "-vf",
                           "scale=" + side + ":" + side + ":force_original_aspect_ratio=decrease", "-q:v", "5", "-f",
                           "image2", "-c:v", "mjpeg", "-y", jpeg.string()});
  return args;
}

}  // namespace

void make_video_thumbnail(const std::filesystem::path& video, const std::filesystem::path& jpeg, int side) {
  const std::filesystem::path ffmpeg = get_ffmpeg_executable();
  // Most videos last 10 s or more, so the frame is 1 s in; the same run states
  // the length, and a shorter video is asked again at a tenth of it.
  std::vector<std::string> argv{ffmpeg.string()};
  for (auto& arg : frame_arguments(video, 1.0, jpeg, side)) argv.push_back(arg);
  ChildResult first;
  {
    // The slot is given back when this block ends, since run_ffmpeg below takes one itself;
    // holding both could wait forever where only one exists.
    ChildSlot slot(heavy_child_slots());
    first = run_child(argv, THUMBNAIL_TIME_OUT);
  }
  if (first.timed_out) throw std::runtime_error("FFmpeg took too long over a thumbnail");
  auto duration = parse_duration(first.err);
  if (!duration) throw std::runtime_error("not a video FFmpeg reads");
  std::error_code ec;
  if (*duration >= 10 && first.exit_status == 0 && std::filesystem::file_size(jpeg, ec) > 0) return;
  // A 4 s video is asked again at 0.4 s, and -y lets this run overwrite the first one's frame.
  run_ffmpeg(ffmpeg, frame_arguments(video, *duration / 10, jpeg, side), jpeg, THUMBNAIL_TIME_OUT,
             "No frame could be read");
}

namespace {
std::atomic<std::chrono::milliseconds> pdf_thumbnail_time_out{PDF_THUMBNAIL_TIME_OUT};
}

void set_pdf_thumbnail_time_out(std::chrono::milliseconds time_out) { pdf_thumbnail_time_out = time_out; }

void make_pdf_thumbnail(const std::filesystem::path& pdf, const std::filesystem::path& jpeg, int side) {
  try {
    render_pdf_first_page(pdf, side, jpeg, pdf_thumbnail_time_out.load());
  } catch (const ToolError& e) {
    // These two statuses become the store's own refusal type; other tool errors pass through
    // unchanged.
    if (e.status == RENDER_REFUSED_STATUS || e.status == 503) throw store::ThumbnailRefused(e.status, e.what());
    throw;
  }
}

store::MediaThumbnailMakers media_thumbnail_makers() { return {make_video_thumbnail, make_pdf_thumbnail}; }

}  // namespace tarnwell::tools

/*
 * Runs FFmpeg on an uploaded video to shrink it, take out its sound or blur a rectangle. The three
 * handlers take the same path: create a workspace, parse the form into it, check the fields, move
 * the upload to a plain name, build the argument list, run FFmpeg and send the output file. Each
 * does this inside run_tool, so a throw at any step becomes the error reply and the workspace is
 * removed on the way out. The blur also probes the picture size first, because its rectangle has
 * to be fitted to the real frame.
 */
#include "tools/video_tools.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>

#include "core/text.h"
#include "http/file_server_handler.h"
#include "tools/ffmpeg.h"
#include "tools/tool_form.h"
#include "tools/tool_names.h"
#include "tools/tool_reply.h"
#include "tools/tool_workspace.h"

namespace tarnwell::tools {

namespace fs = std::filesystem;

namespace {

// Demuxers each tool lets FFmpeg use on an upload.
constexpr std::string_view MP4_FORMATS = "mov";

// Wider than the video list because audio extraction does not check the upload's extension, so
// plain audio files reach FFmpeg too.
constexpr std::string_view MEDIA_FORMATS = "mov,matroska,avi,mp3,wav,flac,ogg,aac,flv,mpegts,mpeg,asf,w64,aiff,amr";

// The reference points into the form, which must outlive it. When several files were sent, the
// first one is used.
const FilePart& required_file(const ToolForm& form) {
  const auto& parts = form.file_parts("file");
  if (parts.empty()) throw bad_input("file field is required");
  return parts.front();
}

// Takes whatever follows the stem, dot included, so the stem has to be a leading part of the name.
// With the stem "clip", "clip.MP4" gives ".mp4".
std::string extension_of(std::string_view name) {
  std::string stem = file_stem(name);
  return core::to_lower(name.substr(stem.size()));
}

// The upload moved to "input{ext}" in the folder: the sanitised name can be
// longer than a file name may be, and FFmpeg needs only the extension.
fs::path place_input(const FilePart& part, std::string_view sanitized, ToolWorkspace& workspace) {
  const fs::path& spooled = extract_field_bytes(part);
  std::string ext = extension_of(sanitized);
  // The scan starts after the dot, and the test for an empty extension keeps it from stepping past
  // the end. An extension longer than 16 characters, or with anything but lower-case letters and
  // digits, is dropped and the file is called just "input".
  bool plain = ext.size() <= 16 && std::all_of(ext.begin() + (ext.empty() ? 0 : 1), ext.end(), [](char c) {
                 return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
               });
  fs::path input = workspace.path() / ("input" + (plain ? ext : std::string()));
  // The spooled file is moved, not copied, so the part's old path is gone afterwards and a part
  // can be placed only once.
  fs::rename(spooled, input);
  return input;
}

// Accepts a whole number and nothing after it: " +12 " gives 12, while "12px", "1.5", an empty
// text and a value too large for long long give nullopt. The plus sign is removed by hand because
// from_chars does not take one.
std::optional<long long> whole_number(std::string_view text) {
  text = core::trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

void handle_video_compressor_api(http::FileServerHandler& handler, const ToolContext& tools) {
  run_tool(handler, [&] {
    // Declared before the form and the output, so the folder is removed last, after the download
    // has been sent from it.
    ToolWorkspace workspace(tools.settings.temp_root, "tarnwell_video_");
    ToolForm form = parse_tool_multipart_form(handler, workspace);
    const FilePart& part = required_file(form);
    if (!core::to_lower(core::trim(part.filename)).ends_with(".mp4")) throw bad_input("Only MP4 files are supported");
    std::string level = core::to_lower(core::trim(form.first_value("level", "medium")));
    // These are the medium settings, and an unknown level keeps them. A higher crf means a smaller
    // file and lower quality, and a slower preset compresses harder.
    std::string preset = "medium", crf = "31";
    if (level == "light") preset = "veryfast", crf = "27";
    if (level == "strong") preset = "slow", crf = "35";

    std::string name = sanitize_download_name(part.filename, "video.mp4");
    fs::path input = place_input(part, name, workspace);
    fs::path ffmpeg = get_ffmpeg_executable();
    fs::path output = workspace.path() / "output.mp4";
    std::vector<std::string> args{"-y"};
    // FFmpeg applies input options to the next -i, so the guard has to stand before it. This holds
    // for the other two handlers as well.
    for (auto& option : ffmpeg_input_guard(MP4_FORMATS)) args.push_back(option);
    // faststart moves the MP4 index to the front of the file, so a player can begin before the
    // whole file has arrived.
    args.insert(args.end(), {"-i", input.string(), "-c:v", "libx264", "-preset", preset, "-crf", crf, "-c:a", "aac",
                             "-b:a", "128k", "-movflags", "+faststart", output.string()});
    run_ffmpeg(ffmpeg, args, output, tools.settings.video_time_out, "Video compression failed");
    send_tool_download(handler, output, file_stem(name) + "_compressed.mp4", "video/mp4");
  });
}

void handle_extract_audio_api(http::FileServerHandler& handler, const ToolContext& tools) {
  run_tool(handler, [&] {
    ToolWorkspace workspace(tools.settings.temp_root, "tarnwell_audio_");
    ToolForm form = parse_tool_multipart_form(handler, workspace);
    const FilePart& part = required_file(form);
    std::string format = core::to_lower(core::trim(form.first_value("format", "mp3")));
    std::vector<std::string> codec{"-acodec", "libmp3lame", "-q:a", "2"};
    std::string media_type = "audio/mpeg";
    if (format == "m4a") {
      codec = {"-acodec", "aac", "-b:a", "192k"};
      media_type = "audio/mp4";
    } else if (format == "wav") {
      codec = {"-acodec", "pcm_s16le"};
      media_type = "audio/wav";
    } else {
      // Any other format becomes mp3. The text goes into the output path and the download name, so
      // after this it is one of three known words.
      format = "mp3";
    }

    std::string name =
        sanitize_download_name(core::trim(part.filename).empty() ? "video.mp4" : part.filename, "video.mp4");
    fs::path input = place_input(part, name, workspace);
    fs::path ffmpeg = get_ffmpeg_executable();
    fs::path output = workspace.path() / ("output." + format);
    std::vector<std::string> args{"-y"};
    for (auto& option : ffmpeg_input_guard(MEDIA_FORMATS)) args.push_back(option);
    // -vn leaves the picture out, so only sound reaches the output.
    args.insert(args.end(), {"-i", input.string(), "-vn"});
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(output.string());
    run_ffmpeg(ffmpeg, args, output, tools.settings.video_time_out, "Audio extraction failed");
    send_tool_download(handler, output, file_stem(name) + "_audio." + format, media_type);
  });
}

// Fits the request in three steps: the corner is clamped into the picture, the size is cut at the
// right and bottom edges but kept at 4 or more, then the corner moves back if the size grew. In a
// 640 by 480 picture, x 639 with w 50 first gives w 1, raised to 4, and x becomes 636. A zero or
// negative size also ends up as 4.
BlurBox fit_blur_box(long long x, long long y, long long w, long long h, long long blur, int width, int height) {
  const long long W = width, H = height;
  BlurBox box{};
  box.x = std::clamp(x, 0LL, std::max(0LL, W - 1));
  box.y = std::clamp(y, 0LL, std::max(0LL, H - 1));
  box.w = std::max(4LL, std::min(w, W - box.x));
  box.h = std::max(4LL, std::min(h, H - box.y));
  // A rectangle widened to 4 at the last column or row is moved back inside
  // the picture, so the blurred patch lands where it was cut; a picture
  // narrower than 4 is blurred whole.
  box.w = std::min(box.w, std::max(1LL, W));
  box.h = std::min(box.h, std::max(1LL, H));
  box.x = std::min(box.x, std::max(0LL, W - box.w));
  box.y = std::min(box.y, std::max(0LL, H - box.h));
  // The box blur takes a radius of at most half the smaller side of every
  // plane; with chroma at half size that is a quarter of the rectangle.
  long long chroma_side = std::min((box.w + 1) / 2, (box.h + 1) / 2);
  // A 50 by 50 rectangle has a chroma side of 25, so a requested blur of 18 is cut to 12. The
  // lower bound of 1 applies to the request only; a tiny rectangle can still bring the radius down
  // to 0.
  box.radius = std::clamp(blur, 1LL, 50LL);
  box.radius = std::max(0LL, std::min(box.radius, chroma_side / 2));
  return box;
}

void handle_video_blur_api(http::FileServerHandler& handler, const ToolContext& tools) {
  run_tool(handler, [&] {
    ToolWorkspace workspace(tools.settings.temp_root, "tarnwell_vblur_");
    ToolForm form = parse_tool_multipart_form(handler, workspace);
    const FilePart& part = required_file(form);
    std::string ext = extension_of(core::trim(part.filename));
    if (ext != ".mp4" && ext != ".webm" && ext != ".mov" && ext != ".mkv" && ext != ".avi")
      throw bad_input("Unsupported video type. Use MP4, WEBM, MOV, MKV, or AVI.");
    long long numbers[5];
    const char* names[5] = {"x", "y", "w", "h", "blur"};
    for (int i = 0; i < 5; ++i) {
      // Missing fields fall back to 0, and to 18 for the blur. A malformed one rejects the
      // request, whereas a number out of range is accepted here and fitted later.
      auto value = whole_number(form.first_value(names[i], i == 4 ? "18" : "0"));
      if (!value) throw bad_input("Invalid rectangle or blur value");
      numbers[i] = *value;
    }

    std::string name = sanitize_download_name(part.filename, "video.mp4");
    fs::path input = place_input(part, name, workspace);
    fs::path ffmpeg = get_ffmpeg_executable();
    auto [width, height] = ffmpeg_probe_video_size(ffmpeg, input, VIDEO_FORMATS, tools.settings.probe_time_out);
    BlurBox box = fit_blur_box(numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], width, height);
    auto n = [](long long v) { return std::to_string(v); };
    // The picture is split in two: one copy is cropped to the box and blurred, then laid over the
    // other at the same corner. A 200 by 100 box at 30,40 with radius 18 gives crop=200:100:30:40,
    // boxblur=18:1 and overlay=30:40. Only numbers are put into the graph, so no form text reaches
    // the filter syntax.
    std::string graph = "[0:v]split[ov][iv];[iv]crop=" + n(box.w) + ":" + n(box.h) + ":" + n(box.x) + ":" + n(box.y) +
                        ",boxblur=" + n(box.radius) + ":1[fv];[ov][fv]overlay=" + n(box.x) + ":" + n(box.y) + "[outv]";
    fs::path output = workspace.path() / "output.mp4";
    std::vector<std::string> args{"-y", "-hide_banner", "-loglevel", "error"};
    for (auto& option : ffmpeg_input_guard(VIDEO_FORMATS)) args.push_back(option);
    // Once a filter graph is used, the streams are mapped by hand. The question mark in 0:a? lets
    // a video without sound pass, and existing sound is copied without encoding it again.
    args.insert(args.end(), {"-i", input.string(), "-filter_complex", graph, "-map", "[outv]", "-map", "0:a?", "-c:v",
                             "libx264", "-preset", "medium", "-crf", "23", "-c:a", "copy", "-movflags", "+faststart",
                             output.string()});
    run_ffmpeg(ffmpeg, args, output, tools.settings.video_time_out, "Video blur failed");
    send_tool_download(handler, output, file_stem(name) + "_blurred.mp4", "video/mp4");
  });
}

void handle_video_tool_api(http::FileServerHandler& handler, const ToolContext& tools) {
  const std::string& target = handler.raw_path();
  if (target == "/api/tools/video-compressor") return handle_video_compressor_api(handler, tools);
  if (target == "/api/tools/extract-audio") return handle_extract_audio_api(handler, tools);
  // The blur is the fallthrough: any target other than the two above is handled as a blur request.
  return handle_video_blur_api(handler, tools);
}

}  // namespace tarnwell::tools

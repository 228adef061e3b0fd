#pragma once
// FFmpeg as a child program: finding it, running it on an argument list with a
// time-out, and reading a video's picture size from its description of a file.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwell::tools {

// FFMPEG_BINARY, then `ffmpeg` on PATH (and on Windows its usual folders); the
// first that exists as a file. Bad input "FFmpeg not found. ..." otherwise.
std::filesystem::path get_ffmpeg_executable();

// Input options that let FFmpeg read the upload only as a local media file of
// one of `formats` (demuxer names, comma separated): no playlist, concat list
// or URL can make it open anything else.
std::vector<std::string> ffmpeg_input_guard(std::string_view formats);

// Runs FFmpeg with `arguments` in a slot of the heavy children. A time-out is
// a 500 "... timed out ..."; a non-zero exit or a missing `output` is bad
// input with FFmpeg's error text (its output when that is empty, else
// `fallback`).
void run_ffmpeg(const std::filesystem::path& ffmpeg, const std::vector<std::string>& arguments,
                const std::filesystem::path& output, std::chrono::milliseconds time_out, std::string_view fallback);

// Width and height from FFmpeg's description of a file (its error text, then
// its output), or nullopt.
std::optional<std::pair<int, int>> parse_video_size(std::string_view description);

// Runs `ffmpeg -hide_banner -i file` (exit status ignored) and parses it. Bad
// input "Could not read video size. ..." when no size is found.
std::pair<int, int> ffmpeg_probe_video_size(const std::filesystem::path& ffmpeg, const std::filesystem::path& file,
                                            std::string_view formats, std::chrono::milliseconds time_out);

}  // namespace tarnwell::tools

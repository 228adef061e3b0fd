// The video tools through the real server with the real FFmpeg: fixtures from
// its lavfi test sources, results opened with ffprobe and decoded frames, the
// bad input of each tool, crafted uploads that are really playlists, a child
// that hangs past its time-out, and two runs at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/services.h"
#include "http/content_disposition.h"
#include "tools/child_process.h"
#include "tools/ffmpeg.h"
#include "tools/tool_fixtures.h"
#include "tools/tool_reply.h"
#include "tools/video_tools.h"

namespace tarnwell::tools {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using nlohmann::json;
using testing::Response;

// Posts multipart forms to the video endpoints of a running test server and judges each answer by
// probing the returned bytes, comparing decoded frames or matching the error text. Clips are made
// on the spot with the FFmpeg binary the tools themselves would pick, and ffprobe is expected in
// the same folder. Helpers write into a temporary folder of the fixture, apart from the server's
// work folder, which has to be empty again when a test ends. Time-outs and the FFMPEG_BINARY and
// PATH variables are changed by some tests to provoke failures. The box fitting, the size parser
// and the slot counter are also called directly, without a server.
fs::path ffmpeg_path() { return get_ffmpeg_executable(); }
fs::path ffprobe_path() { return ffmpeg_path().parent_path() / "ffprobe"; }

// Runs FFmpeg to make a fixture in `dir` and returns its bytes.
std::string make_media(const fs::path& dir, const std::string& name, const std::vector<std::string>& args) {
  // With "-v error" the captured text holds real failures only, and "-y" lets a fixture be made
  // again under the same name instead of stopping at the overwrite question.
  std::vector<std::string> argv{ffmpeg_path().string(), "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back((dir / name).string());
  auto result = run_child(argv, std::chrono::seconds(60));
  // An ASSERT would not compile here, since it needs a function that returns void. A failed run is
  // therefore recorded and the function still goes on to read the file.
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return read_file(dir / name);
}

// A 2 s clip of `size` with a moving pattern and, when `sound`, a tone.
std::string make_clip(const fs::path& dir, const std::string& name, const std::string& size, bool sound = true) {
  // Ten frames a second for 2 s gives 20 frames, enough to encode while staying quick.
  std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=10:d=2"};
  // The tone is a second input, so it has to come before the video options below: what follows the
  // last "-i" applies to the output file.
  if (sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac"});
  // 4:2:0 chroma is stored at half size in both directions, so `size` needs an even width and
  // height for libx264.
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  return make_media(dir, name, args);
}

// Writes the bytes to disk first because ffprobe is given a path; a second call with the same name
// overwrites the file. Output that is no JSON comes back as a discarded value instead of throwing
// at this point.
json probe(const fs::path& dir, const std::string& bytes, const std::string& name = "probe.bin") {
  write_file(dir / name, bytes);
  auto result = run_child({ffprobe_path().string(), "-v", "error", "-print_format", "json", "-show_streams",
                           "-show_format", (dir / name).string()},
                          std::chrono::seconds(60));
  return json::parse(result.out, nullptr, false);
}

// Lists the streams as "type:codec" in container order. Comparisons with the result are thus
// sensitive to order and count: an extra stream fails a test as surely as a wrong codec. A file
// without streams gives an empty list.
std::vector<std::string> codecs(const json& info) {
  std::vector<std::string> out;
  for (const auto& s : info.value("streams", json::array()))
    out.push_back(s.value("codec_type", "") + ":" + s.value("codec_name", ""));
  return out;
}

// The first frame as packed RGB.
std::string first_frame(const fs::path& dir, const std::string& bytes, const std::string& name) {
  write_file(dir / name, bytes);
  // Raw rgb24 on standard output has no header, so the size is exactly width x height x 3 bytes. A
  // failed decode shows up as a wrong size, which callers must check before indexing.
  auto result = run_child({ffmpeg_path().string(), "-v", "error", "-i", (dir / name).string(), "-frames:v", "1", "-f",
                           "rawvideo", "-pix_fmt", "rgb24", "-"},
                          std::chrono::seconds(60));
  return result.out;
}

struct VideoTools : ::testing::Test {
  ToolServer tools;
  // Kept separate from `tools.work`, so the clips and probe files stored here don't count as
  // leftovers in TearDown.
  testing::TempDir fixtures;

  void TearDown() override {
    // The count is taken without waiting, so a tool must have removed its working folder by the
    // time its answer has been received. This runs for failed requests too, in the tests of
    // derived fixtures as well.
    EXPECT_EQ(entries_under(tools.work.path()), 0u) << "working folders left behind";
    EXPECT_EQ(tools.server.get("/api/check-auth").status, 200) << "the server stopped serving";
  }
  Response post(const std::string& tool, const std::vector<Part>& parts) {
    return tools.post_form("/api/tools/" + tool, parts);
  }
  // Gives an empty string for a JSON object without "error". A body that is no JSON object makes
  // value() throw, which fails the test.
  std::string error_of(const Response& r) { return json::parse(r.body, nullptr, false).value("error", ""); }
};

TEST_F(VideoTools, CompressorEncodesAtEachLevel) {
  const std::string clip = make_clip(fixtures.path(), "in.mp4", "160x120");
  // The level is matched without regard to case or outer spaces, so " LIGHT " gives 27. An empty
  // or unknown level such as "extreme" gives the same settings as "medium". The names cover an
  // upper-case extension, a space, characters replaced by underscores and letters outside ASCII.
  struct Case {
    std::string filename, level, name, crf, subme;
  } cases[] = {
      {"clip.MP4", "strong", "clip_compressed.mp4", "crf=35.0", "subme=8"},
      {"clip.mp4", " LIGHT ", "clip_compressed.mp4", "crf=27.0", "subme=2"},
      {"holiday clip.mp4", "", "holiday clip_compressed.mp4", "crf=31.0", "subme=7"},
      {"a:b*c.mp4", "extreme", "a_b_c_compressed.mp4", "crf=31.0", "subme=7"},
      {"ویدیو.mp4", "medium", "ویدیو_compressed.mp4", "crf=31.0", "subme=7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename + " / " + c.level);
    Response r = post("video-compressor", {file("file", c.filename, clip), field("level", c.level)});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-type"), "video/mp4");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_EQ(r.header("Content-Disposition"), http::attachment_disposition(c.name));
    // x264 writes its settings as plain text into the stream. crf shows the quality that was asked
    // for and subme follows from the preset, so the pair proves that both reached the encoder.
    EXPECT_NE(r.body.find(c.crf), std::string::npos) << "encoder settings in the stream";
    EXPECT_NE(r.body.find(c.subme), std::string::npos);
    json info = probe(fixtures.path(), r.body);
    EXPECT_EQ(codecs(info), (std::vector<std::string>{"video:h264", "audio:aac"}));
    // The picture keeps its width at every level; only the encoder settings differ.
    EXPECT_EQ(info["streams"][0]["width"], 160);
    // +faststart puts the index before the media data.
    EXPECT_LT(r.body.find("moov"), r.body.find("mdat"));
  }
}

TEST_F(VideoTools, CompressorBadInput) {
  const std::string clip = make_clip(fixtures.path(), "in.mp4", "64x48", false);
  const std::string long_name = std::string(300, 'v') + ".mp4";
  // The bytes are a valid MP4, so this refusal rests on the file name alone.
  expect_error(post("video-compressor", {file("file", "clip.mov", clip)}), 400, "Only MP4 files are supported");
  expect_error(post("video-compressor", {field("level", "light")}), 400, "file field is required");
  // A file part with no content is told apart from a missing one by its message.
  expect_error(post("video-compressor", {file("file", "clip.mp4", "")}), 400, "Uploaded file is empty");

  // FFmpeg writes the MP4 index at the end unless told otherwise, so the first third of the clip
  // holds media data but nothing to find it with.
  struct Case {
    std::string label, bytes;
  } broken[] = {
      {"text", "this is not a video at all"},
      {"truncated", clip.substr(0, clip.size() / 3)},
      {"zeros", std::string(4096, '\0')},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.label);
    Response r = post("video-compressor", {file("file", "clip.mp4", c.bytes)});
    EXPECT_EQ(r.status, 400) << r.body;
    // Only the presence of a message is checked, not its wording.
    EXPECT_FALSE(error_of(r).empty());
  }
  // A 300-letter name: the working file keeps a short name; the answer's name
  // is cut to 180 letters, which leaves no extension to drop.
  Response r = post("video-compressor", {file("file", long_name, clip)});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Disposition"), http::attachment_disposition(std::string(180, 'v') + "_compressed.mp4"));
}

TEST_F(VideoTools, ExtractAudioFormats) {
  const std::string clip = make_clip(fixtures.path(), "in.mp4", "64x48");
  // "WAV " shows that case and outer spaces are ignored; the unknown "ogg" and an empty format
  // both fall back to MP3. The .mkv name is accepted although the bytes are MP4. An empty file
  // name still counts as an upload, and the answer is then named after "video".
  struct Case {
    std::string filename, format, name, type, codec;
  } cases[] = {
      {"talk.mp4", "WAV ", "talk_audio.wav", "audio/wav", "audio:pcm_s16le"},
      {"talk.mp4", "m4a", "talk_audio.m4a", "audio/mp4", "audio:aac"},
      {"talk.mkv", "ogg", "talk_audio.mp3", "audio/mpeg", "audio:mp3"},
      {"", "", "video_audio.mp3", "audio/mpeg", "audio:mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    Response r = post("extract-audio", {file("file", c.filename, clip), field("format", c.format)});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-type"), c.type);
    EXPECT_EQ(r.header("Content-Disposition"), http::attachment_disposition(c.name));
    // A list of exactly one entry also proves that the picture was dropped.
    EXPECT_EQ(codecs(probe(fixtures.path(), r.body)), std::vector<std::string>{c.codec});
  }
  Response wav = post("extract-audio", {file("file", "t.mp4", clip), field("format", "wav")});
  // A WAV file starts with "RIFF" in bytes 0 to 3, a length in bytes 4 to 7 and "WAVE" in bytes 8
  // to 11.
  EXPECT_EQ(wav.body.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.body.substr(8, 4), "WAVE");

  // With no sound in the clip there is nothing to extract, so a readable video still ends in a
  // 400.
  const std::string silent = make_clip(fixtures.path(), "silent.mp4", "64x48", false);
  Response r = post("extract-audio", {file("file", "silent.mp4", silent)});
  EXPECT_EQ(r.status, 400);
  EXPECT_FALSE(error_of(r).empty()) << "FFmpeg's own text";
  expect_error(post("extract-audio", {file("file", "a.mp4", "")}), 400, "Uploaded file is empty");
}

// A one-pixel clip, an 8K one and sound alone through each tool.
TEST_F(VideoTools, UnusualPictures) {
  const fs::path dir = fixtures.path();
  // PNG is used as the video codec because it accepts a 1x1 picture, while the 4:2:0 H.264 of the
  // other fixtures needs even sides.
  const std::string pixel = make_media(dir, "pixel.mp4",
                                       {"-f", "lavfi", "-i", "color=c=red:s=4x4:d=1", "-f", "lavfi", "-i",
                                        "sine=duration=1", "-vf", "scale=1:1", "-c:v", "png", "-c:a", "aac", "-f", "mp4"});
  // 0.2 s at 10 frames a second is two frames, which keeps the 8K encodes short.
  const std::string eight_k = make_media(dir, "8k.mp4",
                                         {"-f", "lavfi", "-i", "testsrc2=s=7680x4320:r=10:d=0.2", "-c:v", "libx264",
                                          "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  const std::string sound = make_media(dir, "sound.mp4",
                                       {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", "-f", "mp4"});
  const std::string NO_SIZE = "Could not read video size. The file may be corrupt or not a video.";
  struct Case {
    std::string label, tool, bytes;
    int status;
    std::vector<std::string> streams;  // of the answer, or its error text
    // Zero skips the width check, as for answers that hold sound only.
    int width;
  } cases[] = {
      {"1x1 compressed", "video-compressor", pixel, 200, {"video:h264", "audio:aac"}, 1},
      {"1x1 sound", "extract-audio", pixel, 200, {"audio:mp3"}, 0},
      // The size probe reads sizes of two digits or more.
      {"1x1 blurred", "video-blur", pixel, 400, {NO_SIZE}, 0},
      {"8K compressed", "video-compressor", eight_k, 200, {"video:h264"}, 7680},
      {"8K blurred", "video-blur", eight_k, 200, {"video:h264"}, 7680},
      // Sound alone is compressed as sound; there is no picture to blur.
      {"sound compressed", "video-compressor", sound, 200, {"audio:aac"}, 0},
      {"sound blurred", "video-blur", sound, 400, {NO_SIZE}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The rectangle is sent to each tool alike, so the ones without a blur also show that they
    // tolerate extra fields.
    Response r = post(c.tool, {file("file", "clip.mp4", c.bytes), field("x", "100"), field("y", "100"),
                               field("w", "400"), field("h", "300")});
    if (c.status != 200) {
      expect_error(r, c.status, c.streams.front());
      continue;
    }
    // The body may be a whole video, so only its start goes into the failure message.
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
    json info = probe(dir, r.body);
    EXPECT_EQ(codecs(info), c.streams);
    if (c.width) EXPECT_EQ(info["streams"][0]["width"], c.width);
  }
}

// Uploads that are really a playlist or a concat list naming another local
// file: FFmpeg must refuse to read them, so nothing of that file comes back.
TEST_F(VideoTools, CraftedUploadsNeverReadOtherFiles) {
  // The named file has to be real, playable sound. With junk in it, a tool that did follow the
  // list would fail as well, and the test would pass for the wrong reason.
  make_media(fixtures.path(), "secret.ts",
             {"-f", "lavfi", "-i", "sine=frequency=1000:duration=1", "-c:a", "mp2", "-f", "mpegts"});
  const std::string secret = (fixtures.path() / "secret.ts").string();
  // The file is named twice, as a bare absolute path and with the "file:" protocol, so both ways
  // of opening it are covered.
  const std::string playlist =
      "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + secret + "\n#EXTINF:1,\nfile:" + secret + "\n#EXT-X-ENDLIST\n";
  // The first line is the signature by which FFmpeg recognises a concat list from its content.
  const std::string concat = "ffconcat version 1.0\nfile '" + secret + "'\n";
  for (const auto& [label, bytes] : {std::pair{"playlist", playlist}, std::pair{"concat", concat}}) {
    SCOPED_TRACE(label);
    for (const auto& tool : {"extract-audio", "video-compressor", "video-blur"}) {
      SCOPED_TRACE(tool);
      // The .mp4 name gets the upload past the extension checks, so the refusal has to come from
      // reading the content.
      Response r = post(tool, {file("file", "clip.mp4", bytes), field("w", "16"), field("h", "16")});
      EXPECT_EQ(r.status, 400) << r.body.substr(0, 200);
      EXPECT_EQ(r.header("Content-type"), "application/json");
    }
  }
}

TEST_F(VideoTools, BlurChangesOnlyTheRectangle) {
  const std::string clip = make_clip(fixtures.path(), "in.mp4", "160x120");
  // The rectangle covers columns 40 to 99 and rows 30 to 69 of the 160x120 picture.
  Response r = post("video-blur", {file("file", "street.mp4", clip), field("x", "40"), field("y", "30"),
                                   field("w", "60"), field("h", "40"), field("blur", "10")});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-type"), "video/mp4");
  EXPECT_EQ(r.header("Content-Disposition"), http::attachment_disposition("street_blurred.mp4"));
  EXPECT_EQ(codecs(probe(fixtures.path(), r.body)), (std::vector<std::string>{"video:h264", "audio:aac"}));

  std::string before = first_frame(fixtures.path(), clip, "a.mp4");
  std::string after = first_frame(fixtures.path(), r.body, "b.mp4");
  // 160 x 120 x 3 is 57600 bytes. These are assertions because the loop below indexes both strings
  // without further checks.
  ASSERT_EQ(before.size(), 160u * 120 * 3);
  ASSERT_EQ(after.size(), before.size());
  double inside = 0, outside = 0;
  int inside_n = 0, outside_n = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) {
      // Two pixels are left off each side of the rectangle, giving columns 42 to 97 and rows 32 to
      // 67: 56 x 36 pixels, or 6048 samples over three channels. The band between `in` and `near`
      // counts for neither sum.
      bool in = x >= 42 && x < 98 && y >= 32 && y < 68;
      bool near = x >= 36 && x < 104 && y >= 26 && y < 74;  // the edge may bleed through chroma
      for (int c = 0; c < 3; ++c) {
        double d = std::abs(before[(y * 160 + x) * 3 + c] - after[(y * 160 + x) * 3 + c]);
        if (in) inside += d, ++inside_n;
        else if (!near) outside += d, ++outside_n;
      }
    }
  EXPECT_GT(inside / inside_n, 8.0) << "the rectangle is blurred";
  // Pixels outside can't be required to match exactly, since the whole picture is encoded again.
  EXPECT_LT(outside / outside_n, 4.0) << "the rest matches";
}

TEST_F(VideoTools, BlurNumbersAndSizes) {
  const std::string clip = make_clip(fixtures.path(), "in.mp4", "160x120", false);
  // Only whole numbers pass: "1.5", "abc", "1e3" and an empty field are refused. Eleven nines
  // exceed 32 bits but fit 64, so they are accepted and then fitted to the picture; twenty nines
  // exceed 64 bits and are refused. Negative and zero values are accepted too.
  struct Case {
    std::string x, y, w, h, blur;
    int status;
  } cases[] = {
      {"1.5", "0", "10", "10", "18", 400},  {"0", "-3", "10", "10", "18", 200},  {"abc", "0", "10", "10", "18", 400},
      {"99999999999", "0", "10", "10", "18", 200}, {"0", "0", "99999999999", "99999999999", "99", 200},
      {"0", "0", "4", "4", "50", 200},      {"", "0", "10", "10", "18", 400},    {"0", "0", "10", "10", "1e3", 400},
      {"0", "0", "0", "0", "18", 200},      {"99999999999999999999", "0", "1", "1", "1", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x + "," + c.y + "," + c.w + "," + c.h + "," + c.blur);
    Response r = post("video-blur", {file("file", "v.mp4", clip), field("x", c.x), field("y", c.y), field("w", c.w),
                                     field("h", c.h), field("blur", c.blur)});
    if (c.status == 400) expect_error(r, 400, "Invalid rectangle or blur value");
    else EXPECT_EQ(r.status, 200) << r.body;
  }
  // Without sound in, none out.
  Response r = post("video-blur", {file("file", "v.webm.mp4", clip)});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(codecs(probe(fixtures.path(), r.body)), std::vector<std::string>{"video:h264"});
  EXPECT_EQ(r.header("Content-Disposition"), http::attachment_disposition("v.webm_blurred.mp4"));

  expect_error(post("video-blur", {file("file", "v.gif", clip)}), 400,
               "Unsupported video type. Use MP4, WEBM, MOV, MKV, or AVI.");
  expect_error(post("video-blur", {file("file", "v", clip)}), 400,
               "Unsupported video type. Use MP4, WEBM, MOV, MKV, or AVI.");
  // A valid MP4 without a picture: it passes the name check and fails only when the size is read.
  const std::string audio = make_media(fixtures.path(), "tone.m4a",
                                       {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", "-f", "mp4"});
  // The explicit std::string gives both pairs the same type, without which the braced list could
  // not be deduced.
  for (const auto& [name, bytes] : {std::pair{"sound.mp4", audio}, std::pair{"text.mkv", std::string("no video")}}) {
    expect_error(post("video-blur", {file("file", name, bytes)}), 400,
                 "Could not read video size. The file may be corrupt or not a video.");
  }
}

TEST(BlurBox, FitsThePicture) {
  // In the second row 150 + 60 passes 160 and 100 + 40 passes 120, leaving 10 x 20. The third is
  // pulled back to 160 - 4 and 120 - 4. The expected radii agree with a blur held between 1 and a
  // quarter of the shorter side: 10 / 4 gives 2, 120 / 4 gives 30.
  struct Case {
    long long x, y, w, h, blur;
    BlurBox fitted;
  } cases[] = {
      {40, 30, 60, 40, 10, {40, 30, 60, 40, 10}},
      {150, 100, 60, 40, 18, {150, 100, 10, 20, 2}},   // cut at the right and bottom edges
      {500, 500, 10, 10, 18, {156, 116, 4, 4, 1}},     // beyond: moved inside, 4 x 4
      {0, 0, 0, 0, 18, {0, 0, 4, 4, 1}},
      {-3, -9, 200, 200, 99, {0, 0, 160, 120, 30}},
      {0, 0, 4, 4, 50, {0, 0, 4, 4, 1}},
      {0, 0, 100, 100, 0, {0, 0, 100, 100, 1}},
  };
  for (const auto& c : cases) {
    BlurBox b = fit_blur_box(c.x, c.y, c.w, c.h, c.blur, 160, 120);
    // Compared as lists of numbers, so a failure prints all five values of both boxes.
    EXPECT_EQ((std::vector<long long>{b.x, b.y, b.w, b.h, b.radius}),
              (std::vector<long long>{c.fitted.x, c.fitted.y, c.fitted.w, c.fitted.h, c.fitted.radius}))
        << c.x << "," << c.y << "," << c.w << "," << c.h << "," << c.blur;
  }
}

TEST(VideoSize, ReadFromFfmpegsDescription) {
  // The codec tag 0x31637661 must not be read as a size, and of two sizes on one line the later
  // one wins. A zero side is skipped and the search goes on to the next stream. Without a comma in
  // front, 7680x4320 is still found but 64x48 is not, nor is a number joined to a letter.
  struct Case {
    std::string text;
    std::optional<std::pair<int, int>> size;
  } cases[] = {
      {"  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 64x48 [SAR 1:1 DAR "
       "4:3], 25 fps",
       std::pair{64, 48}},
      {"  Stream #0:0: Video: vp9 (Profile 0), yuv420p(tv), 1920x1080, SAR 1:1 DAR 16:9, 30 fps", std::pair{1920, 1080}},
      {"  Stream #0:1(eng): Video: mpeg4, yuv420p, 320x240 [SAR 1:1], 640x480 (original)", std::pair{640, 480}},
      {"  Stream #0:0: Audio: aac, 44100 Hz, stereo\n", std::nullopt},
      {"Input #0\n  Stream #0:0: Audio: mp3\n  Stream #0:1: Video: png, rgb24(pc), 300x300, 90k tbr",
       std::pair{300, 300}},
      {"Video: something 7680x4320 here", std::pair{7680, 4320}},
      {"Video: something a1280x720 here", std::nullopt},
      {"Video: tiny 64x48", std::nullopt},
      {"  Stream #0:0: Video: rawvideo, 0x0, 25 fps", std::nullopt},
      {"  Stream #0:0: Video: rawvideo, 00x48, 25 fps\n  Stream #0:1: Video: h264, 32x24", std::pair{32, 24}},
      {"no streams at all", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_video_size(c.text), c.size) << c.text;
}

// A stand-in for FFmpeg that starts a child of its own and never finishes.
struct HangingFfmpeg : VideoTools {
  fs::path script, pids;
  std::string saved_binary;
  void SetUp() override {
    // Copied at once, because the pointer from getenv may become invalid when setenv changes the
    // variable below.
    if (const char* b = std::getenv("FFMPEG_BINARY")) saved_binary = b;
    script = fixtures.path() / "ffmpeg";
    pids = fixtures.path() / "pids";
    // The script records its own process id and that of the background sleep, then waits so that
    // the shell stays alive as well. Stopping only the shell would leave the sleep running.
    write_file(script, "#!/bin/sh\necho $$ >> '" + pids.string() + "'\nsleep 30 &\necho $! >> '" + pids.string() +
                           "'\nwait\n");
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("FFMPEG_BINARY", script.c_str(), 1);
    // Both limits get the same value, so the error text is the same whichever of a tool's runs
    // hits it.
    tools.server.services().tools.video_time_out = std::chrono::milliseconds(400);
    tools.server.services().tools.probe_time_out = std::chrono::milliseconds(400);
  }
  void TearDown() override {
    // The environment belongs to the whole test process, so a variable left pointing at the script
    // would hang later tests. An empty saved value stands for "was not set".
    if (saved_binary.empty()) ::unsetenv("FFMPEG_BINARY");
    else ::setenv("FFMPEG_BINARY", saved_binary.c_str(), 1);
    VideoTools::TearDown();
  }
};

TEST_F(HangingFfmpeg, TimeOutStopsTheWholeGroup) {
  for (const auto& tool : {"video-compressor", "video-blur"}) {
    SCOPED_TRACE(tool);
    // The script appends to this file, so ids from the previous tool would otherwise be counted
    // again.
    fs::remove(pids);
    Response r = post(tool, {file("file", "clip.mp4", "not really a video")});
    // A time-out is reported as a server error, unlike the 400 for input FFmpeg rejects.
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(error_of(r), "FFmpeg command timed out after 400 ms");
    // Two processes are expected: the shell and its sleep.
    expect_processes_ended(pids, 2);
  }
}

TEST_F(VideoTools, FfmpegNotFoundAfterTheUploadIsChecked) {
  // PATH is replaced below by two empty entries and a folder without an ffmpeg in it, so the
  // fallback search has nothing to find either.
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("FFMPEG_BINARY", (fixtures.path() / "missing").c_str(), 1);
  ::setenv("PATH", ("::" + fixtures.path().string()).c_str(), 1);
  // Plain text will do and is needed: make_clip could not run with FFmpeg out of reach.
  const std::string clip = "bytes";
  for (const auto& tool : {"video-compressor", "extract-audio", "video-blur"}) {
    Response r = post(tool, {file("file", "clip.mp4", clip)});
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(error_of(r).starts_with("FFmpeg not found.")) << r.body;
  }
  // The name is refused with its own message even though FFmpeg is missing, which shows that the
  // upload is checked first.
  expect_error(post("video-compressor", {file("file", "clip.avi", clip)}), 400, "Only MP4 files are supported");
  ::setenv("PATH", saved_path.c_str(), 1);
  ::unsetenv("FFMPEG_BINARY");
}

TEST_F(VideoTools, TwoRunsAtOnceBothSucceed) {
  const std::string clip = make_clip(fixtures.path(), "in.mp4", "160x120");
  Response results[2];
  // Each thread writes its own element and the results are read only after both joins, so no lock
  // is needed.
  std::thread a([&] { results[0] = post("video-compressor", {file("file", "one.mp4", clip)}); });
  std::thread b([&] { results[1] = post("video-blur", {file("file", "two.mp4", clip), field("w", "50"), field("h", "50")}); });
  a.join();
  b.join();
  EXPECT_EQ(results[0].status, 200) << results[0].body;
  EXPECT_EQ(results[1].status, 200) << results[1].body;
}

TEST(ChildSlots, WaitForAFreeSlot) {
  // With no slots at all, every acquire would wait for ever.
  EXPECT_GE(heavy_child_slots().count(), 1u);
  ChildSlots slots(1);
  slots.acquire();
  std::atomic<bool> second{false};
  // The flag is set only once the ChildSlot has been constructed, which has to wait while the test
  // holds the single slot.
  std::thread waiter([&] {
    ChildSlot slot(slots);
    second = true;
  });
  // Gives the waiter time to start and block. On a slow machine it may not have started yet, but
  // then the flag is still false, so the delay can't cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(second.load()) << "the second run waits";
  // This has to come before the join, or both threads would wait for each other.
  slots.release();
  waiter.join();
  EXPECT_TRUE(second.load());
}

}  // namespace
}  // namespace tarnwell::tools

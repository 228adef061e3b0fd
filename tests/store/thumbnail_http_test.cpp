// Thumbnails of the shared folder's pictures, videos and PDF documents through
// the real server, with the real FFmpeg and MuPDF.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <vips/vips8>

#include "access/auth_manager.h"
#include "core/vips_runtime.h"
#include "http/url_codec.h"
#include "store/store_fixture.h"
#include "store/thumbnails.h"
#include "support/heap_peak.h"
#include "support/test_env.h"
#include "tools/media_thumbnails.h"
#include "tools/pdf_bomb_fixtures.h"
#include "tools/pdf_render.h"
#include "tools/render_watch.h"
#include "tools/tool_fixtures.h"

namespace tarnwell::store {
namespace {

namespace fs = std::filesystem;
using tarnwell::testing::Response;
using tarnwell::testing::TestServer;

// An encoded picture of `width` x `height` with `bands` bands (4: with alpha).
std::string picture(const char* format, int width, int height, int bands = 3) {
  // libvips must be initialised before its first image call, so the helpers here that make or
  // decode pictures start with this.
  core::ensure_vips();
  // The black image is all zeros, so the sum is a flat 90 in every band, alpha included when there
  // are four. libvips does the sum in floating point, hence the cast back to 8 bits below; the
  // copy then only retags the colour space and leaves the pixels alone.
  vips::VImage image = vips::VImage::black(width, height, vips::VImage::option()->set("bands", bands)) + 90;
  image = image.cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set(
      "interpretation", bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
  void* buffer = nullptr;
  size_t length = 0;
  // libvips allocates the buffer and hands it to the caller. The bytes are copied into the string
  // by length, since they may hold zeros, before g_free releases them.
  image.write_to_buffer(format, &buffer, &length);
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return out;
}

// A PNG whose header claims 30000 x 30000 pixels and that holds almost nothing.
std::string claimed_huge_png() {
  // A PNG chunk is length, type, data and checksum. The length counts the data alone, while the
  // CRC covers type and data together, which is why the two are joined into one body first.
  auto chunk = [](const std::string& type, const std::string& data) {
    std::string out;
    auto be32 = [&out](std::uint32_t v) {
      // PNG numbers go high byte first: 30000 is 0x7530 and becomes 00 00 75 30.
      for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
    };
    be32(static_cast<std::uint32_t>(data.size()));
    std::string body = type + data;
    out += body;
    be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    return out;
  };
  std::string ihdr;
  for (std::uint32_t v : {30000u, 30000u})
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<char>((v >> s) & 0xFF));
  // The explicit length of 5 keeps the zero bytes, at which a plain C string would end. With the
  // two 4-byte sides this makes the 13 bytes an IHDR must have.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  // No IDAT chunk is written, so there are no pixels to decode and only the claimed size can be
  // read.
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IEND", "");
}

// A file of the shared folder, the status of its thumbnail and, with 200, the
// thumbnail's size.
struct ThumbnailCase {
  std::string name;
  std::string content;
  int status;
  // Left empty for refused files, because it is compared only after a 200.
  std::pair<int, int> size;
};

// GoogleTest builds the fixture anew for each test, so a server is started for each test and ends
// with it.
struct Thumbnails : ::testing::Test {
  TestServer server;
  // Initialised from the server, so it has to stay declared after it.
  fs::path shared = server.home().upload_dir();

  // Encoding lets names with quotes, #, % or ? arrive as one path segment. Tests of raw targets
  // call server.get directly instead.
  Response thumb(const std::string& name) { return server.get("/thumbnail/" + http::percent_encode(name)); }
  // The decoded size of a reply's JPEG.
  static std::pair<int, int> size_of(const std::string& jpeg) {
    core::ensure_vips();
    vips::VImage image = vips::VImage::new_from_buffer(jpeg.data(), jpeg.size(), "");
    return {image.width(), image.height()};
  }
};

TEST_F(Thumbnails, PicturesShrinkToFitAndEverythingElseIsRefused) {
  const std::string jpeg = picture(".jpg", 1200, 800);
  // The longer side becomes 320 and the other follows, rounded to the nearest pixel: 1200 x 800
  // gives 800 * 320 / 1200 = 213.3, so 213, and 300 x 900 gives 106.7, so 107. A picture that
  // already fits, like the 100 x 60 one, is not enlarged.
  const ThumbnailCase cases[] = {
      {"photo.jpg", jpeg, 200, {320, 213}},
      {"tall.png", picture(".png", 300, 900, 4), 200, {107, 320}},
      {"small.webp", picture(".webp", 100, 60), 200, {100, 60}},
      {"grey.png", picture(".png", 640, 640, 1), 200, {320, 320}},
      {"it's \"<b>\" #1 %41 ?.jpg", jpeg, 200, {320, 213}},
      {"фото.jpeg", jpeg, 200, {320, 213}},
      {"notes.txt", "just text", 404, {}},
      {"fake.jpg", "not a picture at all", 404, {}},
      {"empty.jpg", "", 404, {}},
      {"truncated.jpg", jpeg.substr(0, jpeg.size() / 3), 404, {}},
      {"huge.png", claimed_huge_png(), 404, {}},
  };
  for (const auto& c : cases) testing::write_file(shared / c.name, c.content);
  for (const auto& c : cases) {
    Response r = thumb(c.name);
    EXPECT_EQ(r.status, c.status) << c.name;
    // A refusal has no JPEG body, and size_of would throw on it.
    if (c.status != 200) continue;
    EXPECT_EQ(r.header("Content-Type"), "image/jpeg") << c.name;
    EXPECT_EQ(r.header("Cache-Control"), "private, max-age=3600") << c.name;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_EQ(size_of(r.body), c.size) << c.name;
  }
  // Asked again after the five refusals, to show that none of the bad files brought the server
  // down.
  Response after = thumb("photo.jpg");
  EXPECT_EQ(after.status, 200) << "the server keeps serving";
}

// A picture of one colour, half transparent.
std::string half_transparent(const char* format, int width, int height) {
  core::ensure_vips();
  // The vector is added band by band to zeros, so every pixel is exactly 200, 100, 50 with alpha
  // 128.
  vips::VImage image = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 4)) +
                       std::vector<double>{200, 100, 50, 128};
  image = image.cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  void* buffer = nullptr;
  size_t length = 0;
  // Lossless coding keeps the WebP's colours exact, which leaves the test's tolerance to the
  // thumbnail's own scaling and JPEG coding.
  image.write_to_buffer(format, &buffer, &length, vips::VImage::option()->set("lossless", true));
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return out;
}

// The same half transparent colour goes through two loaders, and both must blend it with black
// instead of just dropping the alpha band, which would leave 200, 100, 50.
TEST_F(Thumbnails, TransparencyIsLaidOnBlackWhateverTheLoader) {
  struct Case {
    std::string name;
    std::string content;
  };
  const std::string png = half_transparent(".png", 2000, 1000);
  const Case cases[] = {
      {"reads every pixel.png", png},
      {"shrinks as it loads.webp", half_transparent(".webp", 2000, 1000)},
  };
  for (const auto& c : cases) {
    testing::write_file(shared / c.name, c.content);
    Response r = thumb(c.name);
    ASSERT_EQ(r.status, 200) << c.name;
    vips::VImage image = vips::VImage::new_from_buffer(r.body.data(), r.body.size(), "");
    EXPECT_EQ(image.width(), 320) << c.name;
    EXPECT_EQ(image.bands(), 3) << c.name;
    // 2000 x 1000 shrinks to 320 x 160, so this is the middle of the thumbnail, away from any edge
    // effect.
    std::vector<double> pixel = image.getpoint(160, 80);
    // 200 * 128 / 255 is 100.4, and the others come to 50.2 and 25.1. The margin of 4 takes up
    // this rounding and the JPEG loss.
    const double expected[] = {100, 50, 25};  // each colour times 128/255
    for (int band = 0; band < 3; ++band) EXPECT_NEAR(pixel[band], expected[band], 4) << c.name << " band " << band;
  }
  // Half the file still has a whole header with a valid size, so the fault shows only when the
  // pixels are read. The new name makes sure no earlier thumbnail can answer.
  testing::write_file(shared / "cut.png", png.substr(0, png.size() / 2));
  EXPECT_EQ(thumb("cut.png").status, 404) << "a broken picture gives no thumbnail";
}

TEST_F(Thumbnails, NamesAreCheckedAsDownloadsAre) {
  testing::write_file(shared / "a.jpg", picture(".jpg", 50, 50));
  fs::create_directories(shared.parent_path() / "outside");
  // A real picture, so that a name check that let it through would show as 200 and not as a chance
  // 404.
  testing::write_file(shared.parent_path() / "outside" / "secret.jpg", picture(".jpg", 50, 50));
  // The link has a harmless name inside the shared folder, so it is caught only by looking at
  // where it leads.
  fs::create_symlink(shared.parent_path() / "outside" / "secret.jpg", shared / "link.jpg");
  struct Case {
    std::string target;
    int status;
  };
  // Names with a path separator in them or leading out of the folder get 403, even the encoded
  // backslash of sub%5Ca.jpg. Names that are allowed but give no thumbnail get 404. A query such
  // as ?v=2 is not part of the name.
  const Case cases[] = {
      {"/thumbnail/a.jpg", 200},
      {"/thumbnail/a.jpg?v=2", 200},
      {"/thumbnail/..%2Foutside%2Fsecret.jpg", 403},
      {"/thumbnail/../outside/secret.jpg", 403},
      {"/thumbnail/sub%5Ca.jpg", 403},
      {"/thumbnail/link.jpg", 403},
      {"/thumbnail/.temp", 404},
      {"/thumbnail/MMedia", 404},
      {"/thumbnail/", 404},
      {"/thumbnail/missing.jpg", 404},
  };
  // The targets are sent as written; thumb() would encode them a second time and turn %2F into
  // %252F.
  for (const auto& c : cases) EXPECT_EQ(server.get(c.target).status, c.status) << c.target;
  // A device that is not admitted is parked like everywhere else.
  Response stranger = tarnwell::testing::dispatch(server.services(), "192.168.1.99",
                                                  tarnwell::testing::request("GET", "/thumbnail/a.jpg"));
  // The picture is the one that answered 200 above, so only the device asking makes the
  // difference.
  EXPECT_NE(stranger.body.find("Waiting for Approval"), std::string::npos);
}

TEST_F(Thumbnails, CacheKeepsOneThumbnailPerFileVersion) {
  const fs::path file = shared / "p.jpg";
  testing::write_file(file, picture(".jpg", 800, 800));
  // A fixed time makes the file's version independent of the clock. The later rewrite gets a time
  // 100 seconds on, so the change cannot be lost within one tick.
  testing::set_mtime(file, 1700000000);
  ASSERT_EQ(thumb("p.jpg").status, 200);
  const fs::path cache = thumbnail_cache_dir(*server.services().upload_manager);
  // Lists the folder afresh on each call, so every check sees its present state.
  auto cached = [&] {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(cache)) files.push_back(e.path());
    return files;
  };
  ASSERT_EQ(cached().size(), 1u);
  const fs::path first = cached()[0];
  // Making the thumbnail again could give the same path, so the time of the cached file is kept to
  // tell reuse from rewriting.
  const auto made = fs::last_write_time(first);

  Response again = thumb("p.jpg");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(cached(), std::vector<fs::path>{first});
  EXPECT_EQ(fs::last_write_time(first), made) << "an unchanged file is served from the cache";

  testing::write_file(file, picture(".jpg", 400, 200));
  testing::set_mtime(file, 1700000100);
  Response changed = thumb("p.jpg");
  ASSERT_EQ(changed.status, 200);
  // The new picture is 400 x 200, which gives 320 x 160. The old square one would have given 320 x
  // 320, so a stale reply is noticed.
  EXPECT_EQ(size_of(changed.body), std::make_pair(320, 160));
  ASSERT_EQ(cached().size(), 1u) << "the old version's thumbnail is gone";
  EXPECT_NE(cached()[0], first);
}

// Watches the cache folder for the staged files a making writes before its
// thumbnail takes its place: how many makings began, and how many ran at once.
class MakingWatch {
 public:
  explicit MakingWatch(const fs::path& cache) {
    // inotify can only watch a folder that exists, and no thumbnail may have been made yet. Events
    // are reported from the moment of the watch on, so the object has to be built before the
    // requests it counts.
    fs::create_directories(cache);
    // Without IN_NONBLOCK the read in counts() would hang once the queue is empty.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // A staged file starts with IN_CREATE and ends with either IN_MOVED_FROM, when it is renamed
    // into place, or IN_DELETE, when it is dropped. These are the only events that move the
    // counters.
    EXPECT_GE(::inotify_add_watch(fd_, cache.c_str(), IN_CREATE | IN_MOVED_FROM | IN_DELETE), 0);
  }
  ~MakingWatch() { ::close(fd_); }

  // Waits, at most 60 s, until `count` makings have begun.
  void wait_until_begun(int count) {
    // 600 rounds of at most 100 ms make the 60 s. The queue is read before each poll, so makings
    // that began earlier count at once.
    for (int waited = 0; counts().begun < count && waited < 600; ++waited) {
      pollfd ready{fd_, POLLIN, 0};
      ::poll(&ready, 1, 100);
    }
    // A failed ASSERT leaves only this function, so the calling test goes on and still joins its
    // threads.
    ASSERT_GE(counts().begun, count);
  }

  struct Counts {
    int begun = 0, most_at_once = 0;
  };
  // The events so far, read in the order they happened.
  Counts counts() {
    // The bytes are read through inotify_event pointers, so the buffer needs that type's
    // alignment.
    alignas(inotify_event) char buffer[64 * 1024];
    // Each read returns whole events, as many as fit. The loop ends when the empty queue makes
    // read return -1.
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        // The name follows the fixed part and takes len bytes, padding included. Stepping on
        // before the filter below keeps a skipped event from being read forever.
        at += sizeof(inotify_event) + event->len;
        if (event->len == 0 || !std::string_view(event->name).starts_with("thumb_")) continue;
        if (event->mask & IN_CREATE) {
          ++counts_.begun;
          // The peak is taken as each making starts. Create, create, move, create gives three
          // begun but a peak of two.
          counts_.most_at_once = std::max(counts_.most_at_once, ++running_);
        } else {
          --running_;
        }
      }
    }
    return counts_;
  }

 private:
  int fd_ = -1;
  // Kept between calls, since a making may begin in one reading of the queue and end in a later
  // one.
  int running_ = 0;
  Counts counts_;
};

TEST_F(Thumbnails, PicturesThatWouldDecodeTooLargeAreRefusedFromTheirHeader) {
  struct Case {
    std::string name;
    // The decoded size is width * height * bands * bits / 8. deep.png comes to 8000 * 8000 * 4 * 2
    // = 512 million bytes and is refused, largest.jpg to 400 million and is taken. wide.jpg needs
    // only 100 million bytes but has 100,010,000 pixels, just over 100 megapixels.
    int width, height, bands, bits;
    int status;
  };
  // TIFFs under the names of the pictures that get thumbnails.
  const Case cases[] = {
      // 3 MB on disk, 3.2 GB decoded.
      {"bands.jpg", 10000, 10000, 32, 8, 404},
      {"deep.png", 8000, 8000, 4, 16, 404},
      {"wide.jpg", 10001, 10000, 1, 8, 404},
      // The largest picture taken: 100 megapixels of 8-bit RGBA.
      {"largest.jpg", 10000, 10000, 4, 8, 200},
      {"small.webp", 640, 480, 3, 16, 200},
  };
  for (const auto& c : cases)
    testing::write_file(shared / c.name, tools::fixtures::make_flat_tiff(c.width, c.height, c.bands, c.bits));
  MakingWatch watch(thumbnail_cache_dir(*server.services().upload_manager));
  int made = 0;
  for (const auto& c : cases) {
    Response r = thumb(c.name);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 200) {
      ++made;
      EXPECT_EQ(size_of(r.body).first, 320) << c.name;
    } else {
      EXPECT_NE(r.body.find("File not found"), std::string::npos) << c.name;
    }
    // Only accepted pictures raise the expected count, which runs 0, 0, 0, 1, 2. A refused one
    // that got as far as a staged file would break the equality.
    EXPECT_EQ(watch.counts().begun, made) << c.name << ": refused before any decoding";
  }
}

TEST_F(Thumbnails, ANameIsMadeOnceAndFewAreMadeAtOnce) {
  // 6000 x 6000 in three 8-bit bands is 108 million bytes decoded, work enough for the requests to
  // overlap.
  const std::string tiff = tools::fixtures::make_flat_tiff(6000, 6000, 3, 8);
  for (const char* name : {"same.jpg", "a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"})
    testing::write_file(shared / name, tiff);
  MakingWatch watch(thumbnail_cache_dir(*server.services().upload_manager));
  auto all_at_once = [&](const std::vector<std::string>& names) {
    std::vector<Response> replies(names.size());
    std::vector<std::thread> threads;
    // The replies have their full size before any thread starts, so each thread writes only its
    // own element and needs no lock. The index is captured by value because the loop goes on
    // changing it.
    for (std::size_t i = 0; i < names.size(); ++i) threads.emplace_back([&, i] { replies[i] = thumb(names[i]); });
    for (auto& t : threads) t.join();
    return replies;
  };

  // Requests for one name that come while it is made wait and share it.
  const std::vector<Response> same = all_at_once(std::vector<std::string>(8, "same.jpg"));
  for (const auto& r : same) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, same[0].body);
  }
  EXPECT_EQ(watch.counts().begun, 1);

  // Different names take turns in the slots.
  for (const auto& r : all_at_once({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"})) EXPECT_EQ(r.status, 200);
  const MakingWatch::Counts counts = watch.counts();
  // The watch counts from its construction: one for same.jpg and six for the other names.
  EXPECT_EQ(counts.begun, 7);
  // An upper bound only, as the threads' timing may never fill the slots.
  EXPECT_LE(counts.most_at_once, THUMBNAIL_SLOTS);
}

TEST_F(Thumbnails, ARequestThatFindsNoFreeSlotInTimeIsAnsweredBusy) {
  const std::string large = tools::fixtures::make_flat_tiff(10000, 10000, 4);
  for (const char* name : {"one.jpg", "two.jpg"}) testing::write_file(shared / name, large);
  testing::write_file(shared / "third.jpg", picture(".jpg", 100, 100));
  MakingWatch watch(thumbnail_cache_dir(*server.services().upload_manager));
  // With no waiting time, a request that finds the slots full is answered at once. The setting
  // outlives this test's server, so it is put back below.
  set_thumbnail_slot_wait(std::chrono::milliseconds(0));
  std::vector<std::thread> making;
  // Two pictures have to fill the slots exactly, so the test relies on THUMBNAIL_SLOTS being 2.
  // With one slot the second picture would be answered busy, and with three the wait below would
  // run out.
  for (const char* name : {"one.jpg", "two.jpg"})
    making.emplace_back([this, name] { EXPECT_EQ(thumb(name).status, 200) << name; });
  // The third picture may be asked for only once both staged files exist, or it could take a slot
  // itself.
  watch.wait_until_begun(THUMBNAIL_SLOTS);
  Response busy = thumb("third.jpg");
  for (auto& t : making) t.join();
  set_thumbnail_slot_wait(THUMBNAIL_SLOT_WAIT);
  EXPECT_EQ(busy.status, 503);
  EXPECT_NE(busy.body.find("Too many thumbnails are being made; try again shortly"), std::string::npos);
  EXPECT_EQ(thumb("third.jpg").status, 200) << "a free slot is taken again";
}

// A clip made by FFmpeg's test source: `seconds` long, in the container and
// codec of `arguments`.
std::string make_clip(const fs::path& dir, const std::string& name, const std::string& arguments, int seconds = 3) {
  const fs::path out = dir / name;
  // The shell splits the arguments into words, so they go in unquoted. The path stands in single
  // quotes and must hold none itself. FFmpeg picks the container from the extension of the name.
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=640x360:rate=25 -t " +
      std::to_string(seconds) + " " + arguments + " '" + out.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  // The bytes are returned, not the path, so a test can store the clip under another name or cut
  // it short.
  return testing::read_file(out);
}

TEST_F(Thumbnails, VideosGiveAFrameAndPdfsTheirFirstPage) {
  tarnwell::testing::TempDir work;
  const std::string mp4 = make_clip(work.path(), "c.mp4", "-c:v libx264 -pix_fmt yuv420p");
  const std::string no_pages =
      "%PDF-1.4\n1 0 obj <</Type /Catalog /Pages 2 0 R>> endobj\n2 0 obj <</Type /Pages /Kids [] /Count 0>> endobj\n"
      "trailer <</Root 1 0 R>>\n%%EOF\n";
  // Both PDF sizes are rounded up, unlike the pictures': a page of 612 x 792 gives a width of
  // 247.3 and so 248, and 842 x 595 a height of 226.1 and so 227.
  const ThumbnailCase cases[] = {
      {"clip.mp4", mp4, 200, {320, 180}},
      {"clip.MKV", make_clip(work.path(), "c.mkv", "-c:v libx264 -pix_fmt yuv420p"), 200, {320, 180}},
      {"clip.webm", make_clip(work.path(), "c.webm", "-c:v libvpx -b:v 200k"), 200, {320, 180}},
      {"short.mp4", make_clip(work.path(), "s.mp4", "-c:v libx264 -pix_fmt yuv420p", 1), 200, {320, 180}},
      {"long.mp4",
       make_clip(work.path(), "l.mp4", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p", 12),
       200,
       {320, 180}},
      {"letter.pdf", tools::fixtures::make_pdf(2), 200, {248, 320}},
      {"wide.pdf", tools::fixtures::make_pdf({{842, 595}}), 200, {320, 227}},
      // What cannot be read answers 404 and leaves nothing in the cache.
      {"empty.mp4", "", 404, {}},
      {"truncated.mp4", mp4.substr(0, mp4.size() / 3), 404, {}},
      {"playlist.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nclip.mp4\n#EXT-X-ENDLIST\n", 404, {}},
      {"concat.mp4", "ffconcat version 1.0\nfile 'clip.mp4'\n", 404, {}},
      {"text.webm", "not a video", 404, {}},
      {"empty.pdf", "", 404, {}},
      {"no pages.pdf", no_pages, 404, {}},
      {"huge page.pdf", tools::fixtures::make_pdf({{200000, 200000}}), 404, {}},
      {"broken.pdf", "%PDF-1.4\ngarbage", 404, {}},
  };
  // All files are in place before the first request, so clip.mp4 is there when the playlist and
  // the concat script that name it are asked for. Their 404 shows that they are not followed to
  // it.
  for (const auto& c : cases) testing::write_file(shared / c.name, c.content);
  std::size_t made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = thumb(c.name);
    EXPECT_EQ(r.status, c.status);
    if (c.status != 200) continue;
    ++made;
    EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(size_of(r.body), c.size);
  }
  std::size_t cached = 0;
  for (const auto& e : fs::directory_iterator(thumbnail_cache_dir(*server.services().upload_manager))) {
    EXPECT_EQ(e.path().extension(), ".jpg");
    EXPECT_FALSE(e.path().filename().string().starts_with("thumb_")) << "a staged thumbnail was left";
    ++cached;
  }
  // Seven files give a thumbnail, so a refused one that left anything behind would raise the
  // count.
  EXPECT_EQ(cached, made);
}

// A PDF's first page comes at a phone screen's size with ?size=page, cached
// beside its grid thumbnail; other files and other queries get the grid's.
TEST_F(Thumbnails, PdfPagesComeAtScreenSizeBesideTheirGridThumbnail) {
  testing::write_file(shared / "letter.pdf", tools::fixtures::make_pdf(2));
  testing::write_file(shared / "photo.jpg", picture(".jpg", 2000, 1000));
  struct Case {
    std::string target;
    int height;
  };
  // The query has to be exactly size=page: another value or a further parameter falls back to the
  // grid size, while a fragment is cut off first. For the 2000 x 1000 photo the query changes
  // nothing, so its height is 160.
  const Case cases[] = {
      {"/thumbnail/letter.pdf?size=page", THUMBNAIL_PAGE_SIDE},
      {"/thumbnail/letter.pdf", THUMBNAIL_MAX_SIDE},
      {"/thumbnail/letter.pdf?size=page#top", THUMBNAIL_PAGE_SIDE},
      {"/thumbnail/letter.pdf?size=huge", THUMBNAIL_MAX_SIDE},
      {"/thumbnail/letter.pdf?size=page&x=1", THUMBNAIL_MAX_SIDE},
      {"/thumbnail/photo.jpg?size=page", 160},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Response r = server.get(c.target);
    ASSERT_EQ(r.status, 200);
    auto [width, height] = size_of(r.body);
    EXPECT_EQ(height, c.height);
    // The page keeps its proportions: at height 320 the width is 247.3, and the margin of 1.5
    // allows for rounding either way.
    if (c.target.starts_with("/thumbnail/letter")) EXPECT_NEAR(width, c.height * 612.0 / 792.0, 1.5);
  }
  std::size_t cached = 0;
  for (const auto& e : fs::directory_iterator(thumbnail_cache_dir(*server.services().upload_manager))) {
    (void)e;
    ++cached;
  }
  // Six requests leave three files, since those that fall back share the grid thumbnail.
  EXPECT_EQ(cached, 3u) << "the PDF's two sizes and the picture's one stay cached side by side";
}

// A PDF that would take too much memory or too long to draw is refused with
// its reason, leaves nothing in the cache, and holds no slot a picture needs.
TEST_F(Thumbnails, PdfBombsAreRefusedWhilePicturesAreStillServed) {
  using clock = std::chrono::steady_clock;
  const auto deadline = std::chrono::milliseconds(1500);
  // A short deadline keeps slow.pdf from holding up the test. It is set outside the server and so
  // is put back after the loop.
  tools::set_pdf_thumbnail_time_out(deadline);
  struct Case {
    std::string name;
    const std::string& content;
    std::string message;
  };
  const Case cases[] = {
      {"font bomb.pdf", tools::fixtures::font_bomb_pdf(), tools::PDF_NEEDS_TOO_MUCH_MEMORY},
      {"slow.pdf", tools::fixtures::slow_pdf(), tools::PDF_TOO_COMPLEX},
  };
  for (const auto& c : cases) {
    // Both files are small on disk, so it is the work of drawing them, not their size, that gets
    // them refused.
    ASSERT_LT(c.content.size(), 200u * 1024) << c.name;
    testing::write_file(shared / c.name, c.content);
  }
  testing::write_file(shared / "photo.jpg", picture(".jpg", 800, 600));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response refused;
    const auto began = clock::now();
    std::thread bomb([&] { refused = thumb(c.name); });
    // Waits up to 10 s for the drawing to start, so that the photo is asked for while the PDF is
    // being worked on.
    for (int i = 0; i < 2000 && tools::running_renders() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Response photo = thumb("photo.jpg");
    // The refused reply is written by the thread, so it may be read only after the join.
    bomb.join();
    const auto took = clock::now() - began;
    EXPECT_EQ(photo.status, 200) << "a picture waits for no PDF";
    EXPECT_EQ(refused.status, tools::RENDER_REFUSED_STATUS);
    EXPECT_NE(refused.body.find(c.message), std::string::npos) << refused.body;
    EXPECT_LT(took, deadline + std::chrono::seconds(5)) << "refused within its deadline";
    // Had the refusal been cached as a thumbnail, this second request would answer 200.
    EXPECT_EQ(thumb(c.name).status, tools::RENDER_REFUSED_STATUS) << "a refusal is not kept as the thumbnail";
  }
  tools::set_pdf_thumbnail_time_out(tools::PDF_THUMBNAIL_TIME_OUT);
  std::vector<std::string> cached;
  for (const auto& e : fs::directory_iterator(thumbnail_cache_dir(*server.services().upload_manager)))
    cached.push_back(e.path().filename().string());
  ASSERT_EQ(cached.size(), 1u) << "only the picture's thumbnail is kept";
  EXPECT_EQ(tools::running_renders(), 0);
}

TEST_F(Thumbnails, AFontBombCostsNoMoreThanTheRenderingsBudget) {
  if (!tarnwell::testing::heap_peak_available()) GTEST_SKIP() << "needs the sanitizer's allocator hooks";
  testing::write_file(shared / "bomb.pdf", tools::fixtures::font_bomb_pdf());
  testing::write_file(shared / "letter.pdf", tools::fixtures::make_pdf(1));
  struct Case {
    std::string name;
    int refused_status;
  };
  for (const Case& c : {Case{"bomb.pdf", tools::RENDER_REFUSED_STATUS}, Case{"letter.pdf", 0}}) {
    SCOPED_TRACE(c.name);
    Thumbnail made;
    // Calls thumbnail_for directly, without a request through the server, so the peak is taken
    // around the making itself.
    const std::size_t peak = tarnwell::testing::heap_peak_during(
        [&] { made = thumbnail_for(*server.services().upload_manager, c.name); });
    EXPECT_EQ(made.refused_status, c.refused_status) << made.error;
    // A path is there exactly when nothing was refused; letter.pdf, with status 0, shows that an
    // ordinary page passes under the same limit.
    EXPECT_EQ(made.path.has_value(), c.refused_status == 0);
    // 32 << 20 is 32 MiB, the room left above the budget for memory used around the drawing.
    EXPECT_LT(peak, tools::RENDER_MEMORY_BUDGET + (std::size_t{32} << 20));
  }
}

}  // namespace
}  // namespace tarnwell::store

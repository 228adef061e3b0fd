// The image library offers only the decoders of the formats we take: other
// loaders refuse to run, whether libvips picks them by a file's content or
// they are called by name.
#include "core/vips_runtime.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <vips/vips8>

#include "support/test_env.h"

namespace tarnwell::core {
namespace {

namespace fs = std::filesystem;

// The temporary stream is closed at the end of the statement, so the bytes are written out before
// a loader opens the file.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(VipsRuntime, OnlyTheLoadersOfTheFormatsWeTakeRun) {
  // Comes before the first image call, since libvips has to be initialised before use.
  ensure_vips();
  tarnwell::testing::TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    std::function<vips::VImage(const char*)> own_loader;
  };
  // Three of the names borrow the extension of an accepted format while the content is something
  // else, so a check of the name alone would let them through.
  const Case cases[] = {
      {"ppm.jpg", "P3\n2 2\n255\n0 0 0 1 1 1 2 2 2 3 3 3\n", [](const char* f) { return vips::VImage::ppmload(f); }},
      {"svg.png", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>",
       [](const char* f) { return vips::VImage::svgload(f); }},
      {"matrix.jpg", "2 2\n1 2\n3 4\n", [](const char* f) { return vips::VImage::matrixload(f); }},
      {"table.csv", "1,2\n3,4\n", [](const char* f) { return vips::VImage::csvload(f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.path() / c.name;
    write(file, c.content);
    EXPECT_FALSE(is_accepted_image_file(file));
    EXPECT_THROW(vips::VImage::new_from_file(file.c_str()), vips::VError);
    EXPECT_THROW(c.own_loader(file.c_str()), vips::VError);
    // libvips collects error text in one buffer, so it is emptied to keep this case's messages out
    // of the next one.
    vips_error_clear();
  }

  // The other half of the rule: accepted formats still load. Adding 40 widens the pixel type,
  // hence the cast back to 8 bits before writing.
  for (const char* format : {".png", ".jpg", ".tif", ".webp", ".gif"}) {
    SCOPED_TRACE(format);
    const fs::path file = dir.path() / (std::string("picture") + format);
    (vips::VImage::black(8, 6, vips::VImage::option()->set("bands", 3)) + 40)
        .cast(VIPS_FORMAT_UCHAR)
        .write_to_file(file.c_str());
    EXPECT_TRUE(is_accepted_image_file(file));
    EXPECT_EQ(vips::VImage::new_from_file(file.c_str()).width(), 8);
  }
}

}  // namespace
}  // namespace tarnwell::core

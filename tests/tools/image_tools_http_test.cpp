// Images to PDF, watermark and background removal through the real server,
// their answers opened with the same libraries, and their bad input.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <zlib.h>

#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "http/content_disposition.h"
#include "tools/tool_fixtures.h"

namespace tarnwell::tools {
namespace {

using namespace fixtures;
using nlohmann::json;
using testing::Response;

// Each test gets its own server, as GoogleTest builds a new fixture object per test. TearDown adds
// two conditions to every test here, those with bad input included: no working folder is left
// behind, and the server still answers an ordinary request.
struct ImageTools : ::testing::Test {
  ToolServer tools;

  void TearDown() override {
    EXPECT_EQ(entries_under(tools.work.path()), 0u) << "working folders left behind";
    EXPECT_EQ(tools.server.get("/api/check-auth").status, 200) << "the server stopped serving";
  }

  Response post(const std::string& tool, const json& body) {
    return tools.post_json("/api/tools/" + tool, body.dump());
  }
};

// The length of pixel sets the bands: three numbers make an RGB image, and a fourth one is its
// alpha, as in the transparent images below.
std::string png(int w, int h, std::vector<double> pixel) { return data_url("image/png", make_image(w, h, pixel, ".png")); }

// Sizes of the images the PDF's pages hold, in page order.
std::vector<std::pair<long long, long long>> embedded_images(const std::string& bytes) {
  QPDF pdf;
  // QPDF reads from the given memory and does not copy it, so bytes has to outlive pdf.
  pdf.processMemoryFile("r.pdf", bytes.data(), bytes.size());
  std::vector<std::pair<long long, long long>> sizes;
  for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages())
    for (auto& [name, image] : page.getImages())
      sizes.emplace_back(image.getDict().getKey("/Width").getIntValue(), image.getDict().getKey("/Height").getIntValue());
  return sizes;
}

// A PNG whose header claims a size; its pixel data is that of 4 x 4.
std::string png_claiming(std::uint32_t w, std::uint32_t h) {
  std::string real = make_image(4, 4, {1, 2, 3}, ".png");
  // In a PNG the 8-byte signature is followed by the IHDR chunk: its length at 8, its type at 12,
  // then width at 16 and height at 20, both big-endian. For 30000 (0x7530) the loop writes 00 00
  // 75 30.
  for (int i = 0; i < 4; ++i) {
    real[16 + i] = static_cast<char>(w >> (24 - 8 * i));
    real[20 + i] = static_cast<char>(h >> (24 - 8 * i));
  }
  // The chunk's checksum covers the 4 type bytes and 13 data bytes, 17 from offset 12, and is
  // stored at 29. It is computed anew so that the claimed size, not a bad checksum, is what the
  // server meets.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(real.data() + 12), 17);
  for (int i = 0; i < 4; ++i) real[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  return real;
}

TEST_F(ImageTools, ImagesBecomePagesLaidOutAsAsked) {
  auto native = post("images-to-pdf", {{"images", {png(960, 540, {10, 20, 30})}},
                                       {"page_size", "IMAGE"}, {"orientation", "landscape"}, {"margin_mm", 30}});
  ASSERT_EQ(native.status, 200) << native.body;
  EXPECT_EQ(native.header("Content-Disposition"), http::attachment_disposition("images-advanced.pdf"));
  auto pages = read_pdf(native.body);
  ASSERT_EQ(pages.size(), 1u);
  // With page size "IMAGE" a pixel becomes 0.75 points, so 960 x 540 gives 720 x 405. The margin
  // of 30 mm does not change the page.
  EXPECT_NEAR(pages[0].width, 720, 0.01);
  EXPECT_NEAR(pages[0].height, 405, 0.01);
  // The picture is embedded with its full pixel count and not resampled to the page.
  EXPECT_EQ(embedded_images(native.body), (std::vector<std::pair<long long, long long>>{{960, 540}}));

  struct Case {
    json options;
    double width, height;
  };
  // Sizes are in points, 72 to the inch. " A3 " shows that case and blanks do not matter,
  // "sideways" acts as portrait, and the unknown "poster" becomes A4. A custom side may be a
  // numeric text, and 5000 mm is cut to 1200. When the width cannot be read, the page is A4 (210 x
  // 297 mm) and the given height of 50 is not used.
  const Case cases[] = {
      {{{"page_size", "a4"}, {"orientation", "landscape"}}, 841.89, 595.27},
      {{{"page_size", "letter"}}, 612, 792},
      {{{"page_size", " A3 "}, {"orientation", "sideways"}}, 841.89, 1190.55},
      {{{"page_size", "poster"}}, 595.27, 841.89},
      {{{"page_size", "custom"}, {"custom_w_mm", "100"}, {"custom_h_mm", 5000}}, 100 * 72 / 25.4, 1200 * 72 / 25.4},
      {{{"page_size", "custom"}, {"custom_w_mm", "wide"}, {"custom_h_mm", 50}}, 210 * 72 / 25.4, 297 * 72 / 25.4},
  };
  for (const auto& c : cases) {
    json body = c.options;
    body["images"] = {png(30, 20, {200, 0, 0})};
    auto r = post("images-to-pdf", body);
    ASSERT_EQ(r.status, 200) << r.body;
    auto p = read_pdf(r.body);
    EXPECT_NEAR(p[0].width, c.width, 0.01) << c.options.dump();
    EXPECT_NEAR(p[0].height, c.height, 0.01) << c.options.dump();
  }
}

// Entries past the fiftieth are left out without an error, so 60 images give 50 pages. A broken
// entry costs only its own page.
TEST_F(ImageTools, OnlyTheFirstFiftyEntriesCountAndBrokenOnesAreSkipped) {
  std::string tiny = png(2, 2, {0, 0, 0});
  json images = json::array();
  for (int i = 0; i < 60; ++i) images.push_back(tiny);
  auto r = post("images-to-pdf", {{"images", images}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(read_pdf(r.body).size(), 50u);

  // Between two good images stand a text without a comma, invalid base64, a number, and valid
  // base64 that holds no image. Only the two good ones become pages.
  json mixed = {tiny, "no comma", "data:image/png;base64,%%%=", 5, data_url("image/png", "not an image"), tiny};
  auto skipped = post("images-to-pdf", {{"images", mixed}});
  ASSERT_EQ(skipped.status, 200);
  EXPECT_EQ(read_pdf(skipped.body).size(), 2u);
}

TEST_F(ImageTools, TransparentImagesAreFlattenedOntoTheBackground) {
  // The image is red with alpha 0, so only the background may show. "pink" is not a known
  // background and acts as white.
  for (auto [background, expected] : {std::pair{"black", 0}, {"white", 255}, {"pink", 255}}) {
    auto r = post("images-to-pdf", {{"images", {png(8, 8, {255, 0, 0, 0})}}, {"background", background},
                                    {"page_size", "image"}});
    ASSERT_EQ(r.status, 200) << r.body;
    QPDF pdf;
    pdf.processMemoryFile("r.pdf", r.body.data(), r.body.size());
    auto images = QPDFPageDocumentHelper(pdf).getAllPages()[0].getImages();
    ASSERT_EQ(images.size(), 1u);
    // The generalized decode level undoes filters such as Flate, so the buffer holds plain
    // samples.
    auto data = images.begin()->second.getStreamData(qpdf_dl_generalized);
    // 8 x 8 pixels with 3 bytes each are 192 bytes, which leaves no room for an alpha channel.
    ASSERT_EQ(data->getSize(), 8u * 8 * 3);
    // The first byte is the red of the first pixel. On black it has to be 0 although the image
    // stores 255 there.
    EXPECT_EQ(data->getBuffer()[0], expected) << background;
  }
}

TEST_F(ImageTools, ImagesToPdfBadInput) {
  // An empty list, a value that is no list and a missing key get the same message. A list whose
  // entries are all unusable gets the other one below.
  expect_error(post("images-to-pdf", {{"images", json::array()}}), 400, "At least one image is required");
  expect_error(post("images-to-pdf", {{"images", "data:,x"}}), 400, "At least one image is required");
  expect_error(post("images-to-pdf", json::object()), 400, "At least one image is required");
  expect_error(post("images-to-pdf", {{"images", {"no comma"}}}), 400, "No valid image found");
  // An image that claims too many pixels counts as a broken entry here. The other two tools name
  // the size in their message instead.
  expect_error(post("images-to-pdf", {{"images", {data_url("image/png", png_claiming(30000, 30000))}}}), 400,
               "No valid image found");
  auto bad = tools.post_json("/api/tools/images-to-pdf", "{\"images\": [");
  EXPECT_EQ(bad.status, 400);
  // The JSON parser's own message reaches the client with status 400, while add-watermark answers
  // unreadable JSON with 500.
  EXPECT_NE(bad.body.find("parse error"), std::string::npos);
}

TEST_F(ImageTools, WatermarkKeepsTheFormatAndNamesTheResult) {
  std::string photo = make_image(300, 200, {0, 0, 255}, ".jpg");
  struct Case {
    std::string media, filename, bytes, type, name;
  };
  // The result's extension follows its type and not the given name: photo.JPEG becomes .jpg, and
  // scan.bmp sent as PNG becomes .png. An empty name is replaced by "watermarked-file". The last
  // two rows send a PDF with only one hint each, once the media type and once the .PDF ending, and
  // both come back as PDF.
  const Case cases[] = {
      {"image/jpeg", "photo.JPEG", photo, "image/jpeg", "photo_watermarked.jpg"},
      {"image/png", "scan.bmp", make_image(300, 200, {0, 0, 255}, ".png"), "image/png", "scan_watermarked.png"},
      {"image/webp", "w.webp", make_image(300, 200, {0, 0, 255}, ".webp"), "image/webp", "w_watermarked.webp"},
      {"image/png", "", make_image(300, 200, {0, 0, 255}, ".png"), "image/png", "watermarked-file_watermarked.png"},
      {"application/pdf", "doc.png", make_pdf(1), "application/pdf", "doc_watermarked.pdf"},
      {"image/png", "notes.PDF", make_pdf(1), "application/pdf", "notes_watermarked.pdf"},
  };
  for (const auto& c : cases) {
    auto r = post("add-watermark", {{"file_data_url", data_url(c.media, c.bytes)}, {"filename", c.filename},
                                    {"watermark_text", "TarnWell"}});
    ASSERT_EQ(r.status, 200) << c.filename << ": " << r.body;
    EXPECT_EQ(r.header("Content-type"), c.type);
    EXPECT_EQ(r.header("Content-Disposition"), http::attachment_disposition(c.name));
  }
}

// The opacity of 3 is cut to 1, which is what lets a text pixel reach pure white; the second
// request goes below the lower limit.
TEST_F(ImageTools, WatermarkOnImagesIsWhiteBlendedTextWithoutAlpha) {
  // A transparent blue PNG comes back opaque, keeping its stored colours.
  auto r = post("add-watermark", {{"file_data_url", png(400, 200, {0, 0, 255, 0})}, {"filename", "t.png"},
                                  {"watermark_text", "MMMM"}, {"opacity", 3}, {"position", "top-left"}});
  ASSERT_EQ(r.status, 200) << r.body;
  Pixels image = read_image(r.body);
  EXPECT_EQ(image.bands, 3);
  // The bottom right corner lies far from the text at the top left, so it shows the untouched
  // colour: the blue that was stored under alpha 0.
  EXPECT_EQ(std::vector<int>(image.at(399, 199), image.at(399, 199) + 3), std::vector<int>({0, 0, 255}));
  // Somewhere in the text's box a pixel is white at full opacity.
  bool white = false;
  // Blue is 255 in the background already, so it is the red value of 255 that shows a white text
  // pixel. The scan stops at the first one found.
  for (int y = 24; y < 150 && !white; ++y)
    for (int x = 24; x < 300 && !white; ++x) white = image.at(x, y)[0] == 255 && image.at(x, y)[2] == 255;
  EXPECT_TRUE(white);

  // Opacity is limited to 0.05 .. 1: at 0 the text barely shows.
  auto faint = post("add-watermark", {{"file_data_url", png(400, 200, {0, 0, 0})}, {"filename", "f.png"},
                                      {"watermark_text", "MMMM"}, {"opacity", 0}, {"position", "top-left"}});
  Pixels dim = read_image(faint.body);
  int brightest = 0;
  for (int y = 0; y < dim.height; ++y)
    for (int x = 0; x < dim.width; ++x) brightest = std::max<int>(brightest, dim.at(x, y)[0]);
  EXPECT_GT(brightest, 0);
  // The lowest opacity of 0.05 puts white on black at 255 * 0.05 = 12.75, so no pixel may be
  // brighter than 13.
  EXPECT_LE(brightest, 13);
}

TEST_F(ImageTools, WatermarkOnPdfsMarksEveryPageAtItsOwnSize) {
  std::string pdf = make_pdf({{612, 792}, {20, 20}});
  auto r = post("add-watermark", {{"file_data_url", data_url("application/pdf", pdf)}, {"filename", "two.pdf"},
                                  {"watermark_text", "Mark"}, {"text_size", 100}, {"text_thickness", 3}});
  ASSERT_EQ(r.status, 200) << r.body;
  QPDF out;
  out.processMemoryFile("r.pdf", r.body.data(), r.body.size());
  auto pages = QPDFPageDocumentHelper(out).getAllPages();
  ASSERT_EQ(pages.size(), 2u);
  // The requested text size of 100 is kept on the 612 x 792 page, while the 20 x 20 page gets 14.
  // A size worked out once for the whole document would fail one of the two.
  const char* sizes[] = {"100 Tf", "14 Tf"};
  for (std::size_t i = 0; i < 2; ++i) {
    std::string content;
    for (auto& s : pages[i].getPageContents()) {
      auto d = s.getStreamData(qpdf_dl_generalized);
      content.append(reinterpret_cast<const char*>(d->getBuffer()), d->getSize());
    }
    // The page's own text must still be there, in the right page order, next to the watermark.
    EXPECT_NE(content.find("(Page " + std::to_string(i + 1) + ")"), std::string::npos);
    // The watermark is drawn in one form XObject per page, so its text is looked for in that
    // stream and not in the page's contents.
    auto forms = pages[i].getFormXObjects();
    ASSERT_EQ(forms.size(), 1u);
    auto stream = forms.begin()->second.getStreamData(qpdf_dl_generalized);
    std::string drawn(reinterpret_cast<const char*>(stream->getBuffer()), stream->getSize());
    std::size_t copies = 0;
    // Counts the drawn copies of the text: the request names no position, and 13 copies are
    // expected on either page, whatever its size.
    for (auto at = drawn.find("(Mark) Tj"); at != std::string::npos; at = drawn.find("(Mark) Tj", at + 1)) ++copies;
    EXPECT_EQ(copies, 13u);
    EXPECT_NE(drawn.find(sizes[i]), std::string::npos) << drawn.substr(0, 300);
  }
}

TEST_F(ImageTools, WatermarkBadInput) {
  std::string image = png(50, 50, {1, 2, 3});
  struct Case {
    json body;
    int status;
    std::string message;
  };
  // The file is checked before the text, and a text of blanks counts as missing. Data that cannot
  // be decoded gives 500, but an image over a limit gives 400. The TIFF has 10000 x 10000 pixels,
  // exactly 100 megapixels, so it passes the pixel limit and meets the one on decoded size: 100
  // million pixels with 32 one-byte bands are 3200 MB.
  const Case cases[] = {
      {json::object(), 400, "File data is required"},
      {{{"file_data_url", "no comma"}, {"watermark_text", "x"}}, 400, "File data is required"},
      {{{"file_data_url", image}}, 400, "Watermark text is required"},
      {{{"file_data_url", image}, {"watermark_text", "   "}}, 400, "Watermark text is required"},
      {{{"file_data_url", "data:image/png;base64,A"}, {"watermark_text", "x"}}, 500,
       "Invalid base64-encoded string: number of data characters (1) cannot be 1 more than a multiple of 4"},
      {{{"file_data_url", data_url("image/png", "plain words")}, {"watermark_text", "x"}}, 500,
       "Unsupported or unrecognised image data"},
      {{{"file_data_url", data_url("image/png", png_claiming(30000, 30000))}, {"watermark_text", "x"}}, 400,
       "Image is too large: 30000 x 30000 pixels (more than 100 megapixels)"},
      // 3 MB that would decode to 3.2 GB.
      {{{"file_data_url", data_url("image/tiff", make_flat_tiff(10000, 10000, 32))}, {"watermark_text", "x"}}, 400,
       "Image is too large: 10000 x 10000 pixels of 32 bands, 3200 MB decoded (more than 400 MB)"},
  };
  for (const auto& c : cases) expect_error(post("add-watermark", c.body), c.status, c.message);
  auto bad = tools.post_json("/api/tools/add-watermark", "not json");
  EXPECT_EQ(bad.status, 500);
  auto damaged = post("add-watermark", {{"file_data_url", data_url("application/pdf", "%PDF-1.4 broken")},
                                        {"watermark_text", "x"}});
  // Only the status is compared for a damaged PDF, not the wording of its message.
  EXPECT_EQ(damaged.status, 500) << damaged.body;
}

// The request gives no tolerance, so the default of 42 applies, and a pixel at exactly that
// distance is still removed.
TEST_F(ImageTools, BackgroundRemovalKeysOutTheCornerColour) {
  // A white 4 x 4 square on blue; one pixel at exactly the tolerance, one just beyond.
  vips::VImage base = vips::VImage::black(12, 12).new_from_image({0, 0, 255}).cast(VIPS_FORMAT_UCHAR);
  // The draw calls paint into the image itself, so it first needs a memory buffer of its own.
  base = base.copy_memory();
  base.draw_rect({255, 255, 255}, 4, 4, 4, 4, vips::VImage::option()->set("fill", true));
  base.draw_rect({0, 42, 255}, 1, 10, 1, 1);  // distance 42
  base.draw_rect({0, 43, 255}, 2, 10, 1, 1);  // distance 43
  // This pixel is enclosed by white and still has to vanish: the colour alone decides, not a
  // connection to the border.
  base.draw_rect({0, 0, 255}, 5, 5, 1, 1);    // background colour inside the subject
  void* buffer = nullptr;
  std::size_t size = 0;
  base.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)).write_to_buffer(".png", &buffer, &size);
  std::string bytes(static_cast<char*>(buffer), size);
  // libvips allocates the buffer and leaves it to the caller, who frees it with GLib once the
  // bytes are copied.
  g_free(buffer);

  auto r = post("remove-background", {{"file_data_url", data_url("image/png", bytes)}, {"filename", "logo.png"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Disposition"), http::attachment_disposition("logo_no-bg.png"));
  Pixels out = read_image(r.body);
  ASSERT_EQ(out.bands, 4);
  struct Expect {
    int x, y, alpha;
  };
  // Alpha is either 0 or 255 in these spots: (1,10) at distance 42 goes, and (2,10) at distance 43
  // stays.
  for (auto e : {Expect{0, 0, 0}, Expect{11, 11, 0}, Expect{4, 4, 255}, Expect{6, 6, 255}, Expect{1, 10, 0},
                 Expect{2, 10, 255}, Expect{5, 5, 0}})
    EXPECT_EQ(out.at(e.x, e.y)[3], e.alpha) << e.x << "," << e.y;
  EXPECT_EQ(out.at(0, 0)[2], 255);  // keyed pixels keep their colour
}

TEST_F(ImageTools, BackgroundRemovalCornersTolerancesAndShapes) {
  // Corners black and white in pairs give mid-grey (127.5) as the background.
  vips::VImage grey = vips::VImage::black(4, 4).new_from_image({128, 128, 128}).cast(VIPS_FORMAT_UCHAR).copy_memory();
  grey.draw_rect({0, 0, 0}, 0, 0, 1, 1);
  grey.draw_rect({0, 0, 0}, 3, 0, 1, 1);
  grey.draw_rect({255, 255, 255}, 0, 3, 1, 1);
  grey.draw_rect({255, 255, 255}, 3, 3, 1, 1);
  grey.draw_rect({60, 60, 60}, 1, 1, 1, 1);
  void* buffer = nullptr;
  std::size_t size = 0;
  grey.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)).write_to_buffer(".png", &buffer, &size);
  std::string corners(static_cast<char*>(buffer), size);
  g_free(buffer);
  Pixels keyed = read_image(post("remove-background", {{"file_data_url", data_url("image/png", corners)}}).body);
  // Grey 128 is only 0.5 per channel from the mean and vanishes. The corners are 127.5 per channel
  // away from it and stay, although the background was taken from them, and so does the pixel of
  // 60.
  EXPECT_EQ(keyed.at(2, 2)[3], 0);
  EXPECT_EQ(keyed.at(0, 0)[3], 255);
  EXPECT_EQ(keyed.at(1, 1)[3], 255);

  // Tolerance limits: 5 acts as 8, 500 as 120, text without a number as 42.
  vips::VImage two = vips::VImage::black(3, 3).new_from_image({100, 100, 100}).cast(VIPS_FORMAT_UCHAR).copy_memory();
  // The three painted pixels avoid the corners, so the background stays exactly 100, 100, 100.
  // Each differs from it in one channel, so its distance is simply that difference.
  two.draw_rect({108, 100, 100}, 1, 1, 1, 1);  // distance 8
  two.draw_rect({100, 100, 221}, 1, 0, 1, 1);  // distance 121
  two.draw_rect({100, 142, 100}, 0, 1, 1, 1);  // distance 42
  two.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)).write_to_buffer(".png", &buffer, &size);
  std::string pixels(static_cast<char*>(buffer), size);
  g_free(buffer);
  struct Case {
    json tolerance;
    int centre, top, left;
  };
  // The columns are the alpha of the pixels at distance 8, 121 and 42. With 5 raised to 8 only the
  // centre goes; with 500 cut to 120 the left one goes too, but 121 stays. A text or null acts as
  // the default of 42, and 41.9 keeps the pixel at 42, so the fraction is not rounded up.
  for (const auto& c : {Case{5, 0, 255, 255}, Case{500, 0, 255, 0}, Case{"lots", 0, 255, 0}, Case{nullptr, 0, 255, 0},
                        Case{41.9, 0, 255, 255}}) {
    Pixels p = read_image(post("remove-background", {{"file_data_url", data_url("image/png", pixels)},
                                                     {"tolerance", c.tolerance}}).body);
    EXPECT_EQ(p.at(1, 1)[3], c.centre) << c.tolerance;
    EXPECT_EQ(p.at(1, 0)[3], c.top) << c.tolerance;
    EXPECT_EQ(p.at(0, 1)[3], c.left) << c.tolerance;
  }

  // A single-pixel-wide image gets its alpha band but stays opaque, although its one colour equals
  // that of its corners. The name also shows that the answer is a PNG even for a .jpg.
  auto line = post("remove-background", {{"file_data_url", png(1, 100, {9, 9, 9})}, {"filename", "holiday.jpg"}});
  EXPECT_EQ(line.header("Content-Disposition"), http::attachment_disposition("holiday_no-bg.png"));
  Pixels thin = read_image(line.body);
  EXPECT_EQ(thin.bands, 4);
  EXPECT_EQ(thin.at(0, 50)[3], 255);
}

TEST_F(ImageTools, BackgroundRemovalTakesUnusualImages) {
  vips::VImage cmyk = vips::VImage::black(16, 16, vips::VImage::option()->set("bands", 4))
                          .new_from_image({0, 255, 255, 0}).cast(VIPS_FORMAT_UCHAR)
                          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
  void* buffer = nullptr;
  std::size_t size = 0;
  cmyk.write_to_buffer(".jpg", &buffer, &size);
  std::string cmyk_jpeg(static_cast<char*>(buffer), size);
  g_free(buffer);
  // Two of these samples lie above 255, so the picture needs 16 bits per channel and is written as
  // a 16-bit PNG.
  vips::VImage deep = vips::VImage::black(16, 16).new_from_image({40000, 1000, 65535}).cast(VIPS_FORMAT_USHORT)
                          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
  deep.write_to_buffer(".png", &buffer, &size);
  std::string png16(static_cast<char*>(buffer), size);
  g_free(buffer);
  vips::VImage frames = vips::VImage::black(8, 16).new_from_image({0, 200, 0}).cast(VIPS_FORMAT_UCHAR)
                            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  // A page height of 8 in an image 16 high makes two frames of 8 x 8. The answer is expected to be
  // 8 x 8, so just one frame is returned.
  frames.set("page-height", 8);
  frames.write_to_buffer(".gif", &buffer, &size);
  std::string animated(static_cast<char*>(buffer), size);
  g_free(buffer);

  struct Case {
    std::string label, bytes;
    int width, height;
  };
  for (const auto& c : {Case{"CMYK JPEG", cmyk_jpeg, 16, 16}, Case{"16-bit PNG", png16, 16, 16},
                        Case{"animated GIF", animated, 8, 8}, Case{"1 x 1", make_image(1, 1, {5, 5, 5}, ".png"), 1, 1}}) {
    // The media type "image/x" names no real format, so the server has to recognise the image from
    // its bytes.
    auto r = post("remove-background", {{"file_data_url", data_url("image/x", c.bytes)}});
    ASSERT_EQ(r.status, 200) << c.label << ": " << r.body;
    Pixels p = read_image(r.body);
    EXPECT_EQ(p.width, c.width) << c.label;
    EXPECT_EQ(p.height, c.height) << c.label;
    // Four bands are expected for every source: CMYK and 16-bit input also come back as RGB with
    // alpha.
    EXPECT_EQ(p.bands, 4) << c.label;
  }

  std::string truncated = make_image(64, 64, {1, 2, 3}, ".jpg");
  // Half a JPEG still has a valid start, so it is the decoding that has to notice the missing
  // rest.
  truncated.resize(truncated.size() / 2);
  const std::pair<json, std::string> bad[] = {
      {json::object(), "Image file is required"},
      {{{"file_data_url", "nocomma"}}, "Image file is required"},
  };
  for (const auto& [body, message] : bad) expect_error(post("remove-background", body), 400, message);
  // A cut-off JPEG, a GIF with nothing but its signature and an SVG without content are refused
  // with 500, while the missing file above is a 400.
  for (std::string bytes : {truncated, std::string("GIF89a"), std::string("<svg xmlns='http://www.w3.org/2000/svg'/>")}) {
    auto r = post("remove-background", {{"file_data_url", data_url("image/png", bytes)}});
    EXPECT_EQ(r.status, 500) << r.body;
  }
  // 30000 x 30000 is 900 megapixels. The header alone claims that, as the pixel data is that of a
  // 4 x 4 image.
  expect_error(post("remove-background", {{"file_data_url", data_url("image/png", png_claiming(30000, 30000))}}), 400,
               "Image is too large: 30000 x 30000 pixels (more than 100 megapixels)");
}

}  // namespace
}  // namespace tarnwell::tools

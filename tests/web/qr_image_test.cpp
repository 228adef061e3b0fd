// QR images: the PNG is a black-on-white QR raster of the text at level M with
// 10 pixels a module and a 2-module quiet zone, and Base64 carries the same bytes.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/base64.h"
#include "core/qr_code.h"
#include "web/qr_image.h"
#include "web/qr_png.h"

namespace tarnwell::web {
namespace {

using testing::decode_png;
using testing::read_qr;

// What phones are shown: 10 pixels a module, 2 white modules around the code.
constexpr int MODULE = 10;
constexpr int QUIET = 2;

std::string base64_decode(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return "(not Base64)";
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

TEST(Base64, EncodesTheStandardVectors) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::base64_encode(c.in), c.out) << c.in;
  // Long input stays on one line.
  EXPECT_EQ(core::base64_encode(std::string(3000, 'x')).find('\n'), std::string::npos);
}

// A finder pattern: a 7x7 black ring, a white ring, a 3x3 black centre, seen
// at the centres of its modules.
void expect_finder(const testing::DecodedPng& png, int module_x, int module_y, const char* where) {
  for (int dy = 0; dy < 7; ++dy) {
    for (int dx = 0; dx < 7; ++dx) {
      bool ring = dx == 0 || dy == 0 || dx == 6 || dy == 6;
      bool centre = dx >= 2 && dx <= 4 && dy >= 2 && dy <= 4;
      int px = (QUIET + module_x + dx) * MODULE + MODULE / 2;
      int py = (QUIET + module_y + dy) * MODULE + MODULE / 2;
      ASSERT_EQ(png.at(px, py), ring || centre ? 0 : 255) << where << " module " << dx << "," << dy;
    }
  }
}

TEST(QrImage, PngIsTheCodeOfTheTextAtLevelM) {
  struct Case {
    std::string text;
    int modules;  // 17 + 4 * version
  };
  const Case cases[] = {
      {"http://a.b:1", 21},                        // 12 bytes: version 1
      {"http://192.168.1.20:8080", 25},            // version 2
      {"http://192.168.100.200:65535/x", 29},      // fits version 2 at L only; M needs version 3
      {"http://10.0.0.7:8080/files?name=caf%C3%A9", 29},  // 41 bytes: the most version 3 holds at M is 42
      {"http://example.test/" + std::string(300, 'q'), 0},  // large version, checked by size rule
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const std::string bytes = generate_qr_png(c.text);
    const auto png = decode_png(bytes);
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_TRUE(png.stored_gray);
    const int modules = core::make_qr_matrix(c.text, core::QrErrorCorrection::M).size;
    if (c.modules) {
      EXPECT_EQ(modules, c.modules);
    }
    EXPECT_EQ(png.width, (modules + 2 * QUIET) * MODULE);
    EXPECT_EQ(png.height, png.width);

    bool pure = true;
    for (auto p : png.pixels) pure = pure && (p == 0 || p == 255);
    EXPECT_TRUE(pure) << "only #000000 and #FFFFFF";
    const int quiet = QUIET * MODULE;
    bool white_border = true;
    for (int y = 0; y < png.height; ++y)
      for (int x = 0; x < png.width; ++x)
        if (x < quiet || y < quiet || x >= png.width - quiet || y >= png.height - quiet)
          white_border = white_border && png.at(x, y) == 255;
    EXPECT_TRUE(white_border);
    expect_finder(png, 0, 0, "top left");
    expect_finder(png, modules - 7, 0, "top right");
    expect_finder(png, 0, modules - 7, "bottom left");

    EXPECT_EQ(read_qr(bytes), c.text);
  }
}

TEST(QrImage, Base64CarriesThePngBytes) {
  const std::string text = "http://192.168.1.20:8080";
  const std::string encoded = generate_qr_base64(text);
  ASSERT_FALSE(encoded.empty());
  EXPECT_FALSE(encoded.starts_with("data:"));
  EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(base64_decode(encoded), generate_qr_png(text));
}

TEST(QrImage, TextThatCannotBeEncodedGivesEmptyBase64AndALine) {
  struct Case {
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {std::string(5000, 'a'), "QR generation error: data too long for a QR code\n"},
      {"", "QR generation error: no data to encode\n"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(generate_qr_png(c.text), std::runtime_error);
    ::testing::internal::CaptureStdout();
    const std::string encoded = generate_qr_base64(c.text);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(encoded, "");
  }
}

}  // namespace
}  // namespace tarnwell::web

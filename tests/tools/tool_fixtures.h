#pragma once
// Fixtures for the tool tests, made here with the same libraries the tools
// use: PDFs drawn with libharu, images with libvips; results opened with QPDF,
// libvips and libzip.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/test_env.h"

namespace tarnwell::tools::fixtures {

using Size = std::pair<double, double>;

// A PDF with one page per size, each showing "Page {n}"; `rotate` is set on
// every page when not 0.
std::string make_pdf(const std::vector<Size>& pages, int rotate = 0);
inline std::string make_pdf(int page_count) { return make_pdf(std::vector<Size>(page_count, {612, 792})); }

struct PdfPage {
  double width, height;  // media box
  long long rotate;
  std::string content;  // all content streams, decoded
};
std::vector<PdfPage> read_pdf(const std::string& bytes);

// An image of one colour in the format of `extension` (".png", ".jpg", ...).
std::string make_image(int width, int height, std::vector<double> pixel, const std::string& extension);

// A deflate-compressed TIFF of `width` x `height` black pixels with `bands`
// bands of `bits` bits each, in strips of 16 rows: a few bytes on disk per
// megabyte it decodes to.
std::string make_flat_tiff(int width, int height, int bands, int bits = 8);

struct Pixels {
  int width = 0, height = 0, bands = 0;
  std::vector<unsigned char> data;  // 8 bits a band, rows top to bottom
  const unsigned char* at(int x, int y) const { return &data[(static_cast<std::size_t>(y) * width + x) * bands]; }
};
Pixels read_image(const std::string& bytes);

// Entry names and contents of a ZIP archive, in order.
std::vector<std::pair<std::string, std::string>> read_zip(const std::string& bytes);

struct Part {
  std::string name;
  std::string filename;  // empty with is_file false: a text field
  std::string content;
  bool is_file = true;
};
inline Part field(std::string name, std::string value) { return {std::move(name), "", std::move(value), false}; }
inline Part file(std::string name, std::string filename, std::string content) {
  return {std::move(name), std::move(filename), std::move(content), true};
}

inline constexpr const char* BOUNDARY = "----TarnwellToolBoundary";
std::string multipart_body(const std::vector<Part>& parts);

std::string data_url(const std::string& media_type, const std::string& bytes);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// A tool's JSON failure: `status` and {"success": false, "error": message}.
void expect_error(const testing::Response& r, int status, const std::string& message);

// Each process named in `pid_file` has ended within 3 s (a SIGKILL takes
// effect a moment after it is sent), and there were `count` of them.
void expect_processes_ended(const std::filesystem::path& pid_file, int count);

// Every file and folder left under `dir`.
std::size_t entries_under(const std::filesystem::path& dir);

// The real server with the tools' working folders under a folder of the test.
struct ToolServer {
  testing::TestServer server;
  testing::TempDir work;
  ToolServer();
  testing::Response post_form(const std::string& target, const std::vector<Part>& parts);
  testing::Response post_json(const std::string& target, const std::string& body);
};

}  // namespace tarnwell::tools::fixtures

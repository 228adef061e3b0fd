/*
 * Builds PDFs, images, TIFFs and request bodies in memory for tests, and opens the bytes that come
 * back so that a test can compare plain values. Makers and readers pass whole files as
 * std::string, zero bytes included, so a made file can go straight into a form part or a data URL.
 * ToolServer first points the server's tools at its own folder, then posts such bodies. The
 * remaining checks look at what a request leaves behind: the error reply, files on disk and child
 * processes.
 */
#include "tools/tool_fixtures.h"

#include <hpdf.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <zip.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "app/services.h"
#include "core/base64.h"
#include "tools/image_io.h"

namespace tarnwell::tools::fixtures {

namespace fs = std::filesystem;

namespace {
// libharu reports errors through this handler; returning from it lets the drawing code carry on,
// with no exception thrown through the C library.
void harmless(HPDF_STATUS, HPDF_STATUS, void*) {}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

std::string make_pdf(const std::vector<Size>& pages, int rotate) {
  HPDF_Doc doc = HPDF_New(harmless, nullptr);
  // Without compression the page text stands in the raw file as written.
  HPDF_SetCompressionMode(doc, HPDF_COMP_NONE);
  HPDF_Font font = HPDF_GetFont(doc, "Helvetica", nullptr);
  int n = 0;
  for (auto [w, h] : pages) {
    HPDF_Page page = HPDF_AddPage(doc);
    HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(w));
    HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(h));
    if (rotate) HPDF_Page_SetRotate(page, static_cast<HPDF_UINT16>(rotate));
    HPDF_Page_BeginText(page);
    HPDF_Page_SetFontAndSize(page, font, 10);
    HPDF_Page_TextOut(page, 10, 10, ("Page " + std::to_string(++n)).c_str());
    HPDF_Page_EndText(page);
  }
  testing::TempDir dir;
  fs::path out = dir.path() / "fixture.pdf";
  HPDF_SaveToFile(doc, out.c_str());
  HPDF_Free(doc);
  // The file is read into the return value before `dir` is destroyed at the end of the function.
  return slurp(out);
}

std::vector<PdfPage> read_pdf(const std::string& bytes) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  // QPDF reads from this memory without copying it, so `bytes` has to outlive `pdf`; only plain
  // values leave the function.
  pdf.processMemoryFile("result.pdf", bytes.data(), bytes.size());
  // A page may inherit /MediaBox and /Rotate from its parent node. Without this step an inherited
  // rotation would be missing from the page's own keys and read as 0.
  pdf.pushInheritedAttributesToPage();
  std::vector<PdfPage> pages;
  for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    auto box = page.getMediaBox().getArrayAsRectangle();
    auto rotate = page.getObjectHandle().getKey("/Rotate");
    std::string content;
    for (auto& stream : page.getPageContents()) {
      auto data = stream.getStreamData(qpdf_dl_generalized);
      content.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    // A media box need not start at the origin: [10 10 110 210] is 100 wide and 200 high.
    pages.push_back({box.urx - box.llx, box.ury - box.lly, rotate.isInteger() ? rotate.getIntValue() : 0, content});
  }
  return pages;
}

std::string make_image(int width, int height, std::vector<double> pixel, const std::string& extension) {
  ensure_image_library();
  // The black image only lends its size. The result has one band per value in `pixel`, so {255, 0,
  // 0} gives three bands.
  vips::VImage image = vips::VImage::black(width, height).new_from_image(pixel).cast(VIPS_FORMAT_UCHAR);
  // This relabels the bands without changing their values; two values count as grey with an extra
  // band, four as sRGB with one.
  image = image.copy(vips::VImage::option()->set(
      "interpretation", pixel.size() >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
  void* buffer = nullptr;
  std::size_t size = 0;
  // libvips picks the encoder from the extension and allocates the buffer, which the caller must
  // release with g_free.
  image.write_to_buffer(extension.c_str(), &buffer, &size);
  std::string out(static_cast<char*>(buffer), size);
  g_free(buffer);
  return out;
}

std::string make_flat_tiff(int width, int height, int bands, int bits) {
  constexpr int ROWS_PER_STRIP = 16;
  auto deflated = [](std::size_t raw_size) {
    const std::string zeros(raw_size, '\0');
    // compressBound gives the largest size the output can reach; compress2 then lowers `size` to
    // what it wrote, and the string is cut to that.
    uLongf size = compressBound(zeros.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(zeros.data()),
                  zeros.size(), 9) != Z_OK)
      throw std::runtime_error("deflate failed");
    out.resize(size);
    return out;
  };
  const std::size_t row_bytes = static_cast<std::size_t>(width) * bands * bits / 8;
  const int strips = (height + ROWS_PER_STRIP - 1) / ROWS_PER_STRIP;
  // All full strips hold the same zeros, so one compressed copy serves them all, however tall the
  // image is.
  const std::string full = deflated(row_bytes * ROWS_PER_STRIP);
  // The last strip holds the rows left over: 40 rows make 3 strips, the last of 8 rows, while 32
  // rows make 2 strips, the last a full 16.
  const std::string last = deflated(row_bytes * (height - (strips - 1) * ROWS_PER_STRIP));

  enum : std::uint16_t { SHORT = 3, LONG = 4 };
  struct Entry {
    std::uint16_t tag, type;
    std::vector<std::uint32_t> values;
  };
  // Bands beyond the colour ones: 4 bands leave 1 beyond RGB, 2 leave 1 beyond grey, and 1 or 3
  // leave none.
  const int extra = bands - (bands >= 3 ? 3 : 1);
  // TIFF wants entries in ascending tag order. Tags 273 and 279 are filled in later as entries[5]
  // and entries[8], so an entry inserted before them must shift those indexes.
  std::vector<Entry> entries = {
      {256, LONG, {static_cast<std::uint32_t>(width)}},
      {257, LONG, {static_cast<std::uint32_t>(height)}},
      {258, SHORT, std::vector<std::uint32_t>(bands, bits)},
      {259, SHORT, {8}},                     // deflate
      {262, SHORT, {bands >= 3 ? 2u : 1u}},  // RGB, or black is zero
      {273, LONG, std::vector<std::uint32_t>(strips)},
      {277, SHORT, {static_cast<std::uint32_t>(bands)}},
      {278, LONG, {ROWS_PER_STRIP}},
      {279, LONG, std::vector<std::uint32_t>(strips, full.size())},
      {284, SHORT, {1}},  // samples of a pixel together
  };
  entries[8].values.back() = last.size();
  if (extra > 0) entries.push_back({338, SHORT, std::vector<std::uint32_t>(extra, 0)});

  // Header, the one directory, the arrays too long to stand in an entry, then
  // the strips.
  auto bytes_of = [](const Entry& e) { return e.values.size() * (e.type == SHORT ? 2 : 4); };
  // First byte after the directory. With 3 bands and 40 rows there are 10 entries, giving 8 + 2 +
  // 120 + 4 = 134; arrays of 6, 12 and 12 bytes then go at 134, 140 and 152, and the strips start
  // at 164.
  std::uint32_t at = 8 + 2 + 12 * entries.size() + 4;
  std::vector<std::uint32_t> array_at(entries.size(), 0);
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (bytes_of(entries[i]) > 4) {
      array_at[i] = at;
      at += bytes_of(entries[i]);
    }
  for (int s = 0; s < strips; ++s) entries[5].values[s] = at + s * full.size();

  // The explicit length keeps the zero byte, at which a plain C string would end.
  std::string out("II*\0", 4);
  // Low byte first, as the "II" mark promises: 0x0102 in two bytes is written 02 01.
  auto put = [&out](std::uint32_t v, int size) {
    for (int b = 0; b < size; ++b) out.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
  };
  put(8, 4);
  put(entries.size(), 2);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    put(e.tag, 2);
    put(e.type, 2);
    put(e.values.size(), 4);
    // A value field is four bytes: it holds the values themselves, padded with zeros, or the
    // offset of an array stored later.
    if (bytes_of(e) > 4) {
      put(array_at[i], 4);
    } else {
      for (auto v : e.values) put(v, e.type == SHORT ? 2 : 4);
      for (std::size_t pad = bytes_of(e); pad < 4; ++pad) out.push_back('\0');
    }
  }
  put(0, 4);  // no next directory
  // The arrays must follow in the order in which `array_at` was assigned, or the offsets already
  // written would point at the wrong one.
  for (const Entry& e : entries)
    if (bytes_of(e) > 4)
      for (auto v : e.values) put(v, e.type == SHORT ? 2 : 4);
  for (int s = 0; s + 1 < strips; ++s) out += full;
  out += last;
  return out;
}

Pixels read_image(const std::string& bytes) {
  ensure_image_library();
  vips::VImage image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
  Pixels p;
  p.width = image.width();
  p.height = image.height();
  p.bands = image.bands();
  std::size_t size = 0;
  void* data = image.cast(VIPS_FORMAT_UCHAR).write_to_memory(&size);
  p.data.assign(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
  g_free(data);
  return p;
}

std::vector<std::pair<std::string, std::string>> read_zip(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  // On success the archive takes over the source and zip_close releases both; on failure the
  // source still belongs to this function.
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    if (source) zip_source_free(source);
    throw std::runtime_error("not a ZIP archive");
  }
  std::vector<std::pair<std::string, std::string>> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    // `st.size` is the uncompressed size, which is what zip_fread delivers.
    std::string content(st.size, '\0');
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, content.data(), st.size);
    zip_fclose(f);
    entries.emplace_back(st.name, content);
  }
  zip_close(archive);
  return entries;
}

std::string multipart_body(const std::vector<Part>& parts) {
  std::string body;
  for (const auto& part : parts) {
    body += std::string("--") + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
    if (part.is_file) body += "; filename=\"" + part.filename + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + part.content + "\r\n";
  }
  // The closing boundary has two more hyphens; an empty `parts` yields this line alone.
  return body + "--" + BOUNDARY + "--\r\n";
}

std::string data_url(const std::string& media_type, const std::string& bytes) {
  return "data:" + media_type + ";base64," + core::base64_encode(bytes);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void expect_error(const testing::Response& r, int status, const std::string& message) {
  EXPECT_EQ(r.status, status) << r.body;
  EXPECT_EQ(r.header("Content-type"), "application/json");
  // With exceptions off, a body that is not JSON parses to a discarded value, which fails the
  // comparison and prints the body.
  EXPECT_EQ(nlohmann::json::parse(r.body, nullptr, false),
            nlohmann::json({{"success", false}, {"error", message}}))
      << r.body;
}

namespace {
// Alive and not a zombie waiting for its parent to reap it.
bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The process name stands in parentheses and may itself contain spaces or ')', so the state
  // letter is found from the last ')': in "42 (a) b) Z 1" it is the Z.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}
}  // namespace

void expect_processes_ended(const fs::path& pid_file, int count) {
  std::ifstream in(pid_file);
  int pid = 0, seen = 0;
  while (in >> pid) {
    ++seen;
    // Each process gets its own deadline, polled every 20 ms, so the wait ends as soon as it is
    // gone.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (running(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(running(pid)) << "process " << pid << " left running";
  }
  // A missing or empty pid file gives 0 here, which fails unless `count` is 0.
  EXPECT_EQ(seen, count);
}

std::size_t entries_under(const fs::path& dir) {
  std::size_t n = 0;
  // `dir` itself is not counted, so 0 means that it is empty.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) ++n;
  return n;
}

ToolServer::ToolServer() { server.services().tools.temp_root = work.path(); }

testing::Response ToolServer::post_form(const std::string& target, const std::vector<Part>& parts) {
  // The header has to name the same boundary that multipart_body writes between the parts.
  return server.post(target, multipart_body(parts),
                     {{"Content-Type", std::string("multipart/form-data; boundary=") + BOUNDARY}});
}

// The body is sent exactly as given, so a test can also post malformed JSON.
testing::Response ToolServer::post_json(const std::string& target, const std::string& body) {
  return server.post(target, body, {{"Content-Type", "application/json"}});
}

}  // namespace tarnwell::tools::fixtures

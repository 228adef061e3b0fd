#include "tools/pdf_bomb_fixtures.h"

#include <zlib.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace tarnwell::tools::fixtures {

namespace {

// `prefix`, then `count` copies of `unit`, deflated as they stream through.
std::string deflate_repeated(const std::string& unit, std::size_t count, int level, const std::string& prefix = "") {
  z_stream z{};
  if (deflateInit(&z, level) != Z_OK) throw std::runtime_error("deflateInit failed");
  std::string block;
  while (block.size() < (1u << 20)) block += unit;
  const std::size_t per_block = block.size() / unit.size();
  std::string out;
  std::vector<unsigned char> buffer(1 << 16);
  auto pump = [&](const char* data, std::size_t size, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(size);
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  if (!prefix.empty()) pump(prefix.data(), prefix.size(), Z_NO_FLUSH);
  for (std::size_t left = count; left > 0;) {
    const std::size_t n = left < per_block ? left : per_block;
    pump(block.data(), n * unit.size(), Z_NO_FLUSH);
    left -= n;
  }
  pump(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  return out;
}

std::string deflate_once(const std::string& data) { return deflate_repeated(data, 1, Z_BEST_COMPRESSION); }

// A PDF of the given objects (numbered from 1, the first the catalog), with a
// correct cross-reference table.
std::string assemble(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    std::string number = std::to_string(offset);
    pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string stream(const std::string& dictionary, const std::string& data) {
  return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// `data` (its first `head` bytes, then `inflated` bytes of `fill` in all) under
// `layers` FlateDecode filters; the dictionary entry and the deflated bytes.
std::pair<std::string, std::string> flate_layers(const std::string& head, char fill, std::size_t inflated, int layers) {
  const std::size_t padding = inflated > head.size() ? inflated - head.size() : 0;
  std::string data = deflate_repeated(std::string(1, fill), padding, Z_BEST_SPEED, head);
  std::string filters;
  for (int i = 1; i < layers; ++i) data = deflate_once(data);
  for (int i = 0; i < layers; ++i) filters += " /FlateDecode";
  return {"/Filter [" + filters + " ]", data};
}

// A cross-reference stream entry: the type, then a 4-byte and a 2-byte field.
std::string xref_entry(int type, std::size_t field2, int field3) {
  std::string e(1, static_cast<char>(type));
  for (int shift = 24; shift >= 0; shift -= 8) e += static_cast<char>((field2 >> shift) & 0xFF);
  e += static_cast<char>((field3 >> 8) & 0xFF);
  e += static_cast<char>(field3 & 0xFF);
  return e;
}

const char* const CATALOG = "<< /Type /Catalog /Pages 2 0 R >>";
const char* const PAGES = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";

}  // namespace

// Layers of FlateDecode: a reader that guesses what a stream may inflate to
// from its length and filters (and refuses more) guesses high enough.
constexpr int FONT_LAYERS = 8;

std::string make_font_bomb_pdf(std::size_t inflated) {
  std::string font_program = deflate_repeated(std::string(1, '\0'), inflated, Z_BEST_SPEED);
  std::string filters;
  for (int i = 1; i < FONT_LAYERS; ++i) font_program = deflate_once(font_program);
  for (int i = 0; i < FONT_LAYERS; ++i) filters += " /FlateDecode";
  return assemble({
      CATALOG,
      PAGES,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
      stream("", "BT /F1 24 Tf 72 700 Td (Hello) Tj ET"),
      "<< /Type /Font /Subtype /TrueType /BaseFont /Bomb /FirstChar 32 /LastChar 126 /FontDescriptor 6 0 R >>",
      "<< /Type /FontDescriptor /FontName /Bomb /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 "
      "/Descent -200 /CapHeight 700 /StemV 80 /FontFile2 7 0 R >>",
      stream("/Filter [" + filters + " ] /Length1 " + std::to_string(inflated), font_program),
  });
}

std::string make_slow_pdf(std::size_t inflated) {
  const std::string fill = "0 0 612 792 re f\n";
  const std::string content = deflate_repeated(fill, inflated / fill.size(), Z_BEST_COMPRESSION);
  return assemble({
      CATALOG,
      PAGES,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
      stream("/Filter /FlateDecode", content),
  });
}

namespace {

// One page whose catalog, page tree and page (with `page_extra` in its
// dictionary) lie in an object stream, found through a cross-reference stream
// that lists `extra_entries` more objects (all at the content's place). Each
// stream is padded to its `inflated` bytes and deflated `layers` times.
struct Packing {
  std::string page_extra;
  std::size_t objects_inflated = 0;
  int objects_layers = 1;
  std::size_t extra_entries = 0;
  std::size_t xref_inflated = 0;
  int xref_layers = 1;
};

std::string packed_pdf(const Packing& p) {
  const std::string inside[] = {CATALOG, PAGES,
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R" + p.page_extra +
                                    " >>"};
  std::string header, body;
  for (int i = 0; i < 3; ++i) {
    header += std::to_string(i + 1) + " " + std::to_string(body.size()) + " ";
    body += inside[i] + "\n";
  }
  auto [objects_filter, objects_data] = flate_layers(header + body, ' ', p.objects_inflated, p.objects_layers);

  std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  const std::size_t content_at = pdf.size();
  pdf += "4 0 obj\n" + stream("", "BT /Helvetica 24 Tf 72 700 Td (Hello) Tj ET") + "\nendobj\n";
  const std::size_t objects_at = pdf.size();
  pdf += "5 0 obj\n" +
         stream("/Type /ObjStm /N 3 /First " + std::to_string(header.size()) + " " + objects_filter, objects_data) +
         "\nendobj\n";
  const std::size_t xref_at = pdf.size();
  std::string entries = xref_entry(0, 0, 65535);
  for (int i = 0; i < 3; ++i) entries += xref_entry(2, 5, i);
  entries += xref_entry(1, content_at, 0) + xref_entry(1, objects_at, 0) + xref_entry(1, xref_at, 0);
  const std::string more = xref_entry(1, content_at, 0);
  entries.reserve(entries.size() + p.extra_entries * more.size());
  for (std::size_t i = 0; i < p.extra_entries; ++i) entries += more;
  auto [xref_filter, xref_data] = flate_layers(entries, '\0', p.xref_inflated, p.xref_layers);
  pdf += "6 0 obj\n" +
         stream("/Type /XRef /Size " + std::to_string(7 + p.extra_entries) + " /W [1 4 2] /Root 1 0 R " + xref_filter,
                xref_data) +
         "\nendobj\n";
  pdf += "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return pdf;
}

}  // namespace

std::string make_object_stream_bomb_pdf(std::size_t inflated, BombIn where) {
  Packing p;
  if (where == BombIn::object_stream) {
    p.objects_inflated = inflated;
    p.objects_layers = FONT_LAYERS;
  } else {
    p.xref_inflated = inflated;
    p.xref_layers = FONT_LAYERS;
  }
  return packed_pdf(p);
}

std::string make_many_objects_pdf(std::size_t count, BombIn where) {
  Packing p;
  if (where == BombIn::object_stream) {
    p.page_extra = " /Many [";
    p.page_extra.reserve(2 * count + 16);
    for (std::size_t i = 0; i < count; ++i) p.page_extra += "0 ";
    p.page_extra += "]";
  } else {
    p.extra_entries = count;
  }
  return packed_pdf(p);
}

std::string make_plain_tokens_pdf(std::size_t count, PlainTokens where) {
  std::string zeros;
  zeros.reserve(2 * count + 16);
  for (std::size_t i = 0; i < count; ++i) zeros += "0 ";
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Extra 4 0 R >>";
  if (where == PlainTokens::in_one_object) return assemble({CATALOG, PAGES, page, "[" + zeros + "]"});
  if (where == PlainTokens::unreferenced)
    return assemble({CATALOG, PAGES, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>", "[" + zeros + "]"});
  return assemble({CATALOG, PAGES, page, "[0 endobj " + zeros + "]"});
}

std::string make_length_in_object_stream_pdf(std::size_t inflated) {
  const std::string inside[] = {CATALOG, PAGES,
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"};
  std::string header, body;
  for (int i = 0; i < 3; ++i) {
    header += std::to_string(i + 1) + " " + std::to_string(body.size()) + " ";
    body += inside[i] + "\n";
  }
  auto [pages_filter, pages_data] = flate_layers(header + body, ' ', 0, 1);
  const std::string length = std::to_string(pages_data.size());
  auto [length_filter, length_data] = flate_layers("7 0 " + length + "\n", ' ', inflated, FONT_LAYERS);

  std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  const std::size_t content_at = pdf.size();
  pdf += "4 0 obj\n" + stream("", "BT /Helvetica 24 Tf 72 700 Td (Hello) Tj ET") + "\nendobj\n";
  const std::size_t pages_at = pdf.size();
  pdf += "5 0 obj\n<< /Type /ObjStm /N 3 /First " + std::to_string(header.size()) + " " + pages_filter +
         " /Length 7 0 R >>\nstream\n" + pages_data + "\nendstream\nendobj\n";
  const std::size_t length_at = pdf.size();
  pdf += "6 0 obj\n" + stream("/Type /ObjStm /N 1 /First 4 " + length_filter, length_data) + "\nendobj\n";
  const std::size_t xref_at = pdf.size();
  std::string entries = xref_entry(0, 0, 65535);
  for (int i = 0; i < 3; ++i) entries += xref_entry(2, 5, i);
  entries += xref_entry(1, content_at, 0) + xref_entry(1, pages_at, 0) + xref_entry(1, length_at, 0) +
             xref_entry(2, 6, 0) + xref_entry(1, xref_at, 0);
  pdf += "8 0 obj\n" + stream("/Type /XRef /Size 9 /W [1 4 2] /Root 1 0 R", entries) + "\nendobj\n";
  pdf += "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return pdf;
}

const std::string& object_stream_bomb_pdf() {
  static const std::string BOMB = make_object_stream_bomb_pdf(std::size_t{1} << 30, BombIn::object_stream);
  return BOMB;
}

const std::string& xref_stream_bomb_pdf() {
  static const std::string BOMB = make_object_stream_bomb_pdf(std::size_t{1} << 30, BombIn::xref_stream);
  return BOMB;
}

const std::string& font_bomb_pdf() {
  static const std::string BOMB = make_font_bomb_pdf(std::size_t{1} << 30);
  return BOMB;
}

const std::string& slow_pdf() {
  static const std::string SLOW = make_slow_pdf(std::size_t{40} << 20);
  return SLOW;
}

}  // namespace tarnwell::tools::fixtures

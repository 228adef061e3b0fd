// What goes out with a download: the ZIP writer over files of any names and
// contents (read back with libzip), the Content-Disposition of any name, and
// the duration read out of FFmpeg's description of a video.
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/zip_stream.h"
#include "http/content_disposition.h"
#include "http/url_codec.h"
#include "tools/media_thumbnails.h"

namespace fs = std::filesystem;
using namespace tarnwell;

namespace {

// One folder per process, made on first use and shared by all inputs. It holds the source files f0
// to f7, overwritten from input to input, and serves as the spool folder of the ZIP writer.
const fs::path& folder() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "fuzz_files_out_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) __builtin_trap();
    return fs::path(pattern);
  }();
  return dir;
}

// Takes the header apart into its quoted name and its percent-encoded name. The quoted one may be
// a simplified form, but must hold no quote or backslash that could end or escape the string
// early; the encoded one must decode to exactly the bytes given.
void check_disposition(std::string_view name) {
  std::string header = http::attachment_disposition(name);
  // The explicit length 3 keeps the NUL in the search set; a plain C string would end before it.
  if (header.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) __builtin_trap();
  const std::string marker = "\"; filename*=UTF-8''";
  // Searching from the end leaves any earlier copy of the marker inside the quoted part, where its
  // quote character trips the check below.
  auto split = header.rfind(marker);
  if (split == std::string::npos) __builtin_trap();
  // The text before the name, attachment; filename=" with its opening quote, is 22 characters
  // long.
  std::string quoted = header.substr(22, split - 22);
  if (quoted.find('"') != std::string::npos || quoted.find('\\') != std::string::npos) __builtin_trap();
  if (http::percent_decode(header.substr(split + marker.size())) != name) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_disposition(text);
  if (auto seconds = tools::parse_duration(text); seconds && !(*seconds >= 0)) __builtin_trap();

  // Entries separated by 0xFF bytes, each "name\0content"; at most eight.
  std::vector<core::ZipSource> sources;
  std::vector<std::string> contents;
  std::size_t start = 0;
  for (int i = 0; i < 8 && start <= text.size(); ++i) {
    auto end = text.find('\xFF', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    auto nul = piece.find('\0');
    std::string name(piece.substr(0, nul));
    std::string content(nul == std::string_view::npos ? std::string_view() : piece.substr(nul + 1));
    if (name.empty()) name = "entry";
    // libzip alone refuses a UTF-8 name that holds control characters (it
    // takes such a name for CP437); unzip, bsdtar and 7-Zip read it.
    for (auto& c : name)
      if (static_cast<unsigned char>(c) < 0x20) c = '_';
    fs::path file = folder() / ("f" + std::to_string(i));
    std::ofstream(file, std::ios::binary) << content;
    sources.push_back({name, file});
    contents.push_back(content);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Some inputs name files again: their entries share one reading.
  if (size % 3 == 0) {
    const std::size_t named = sources.size();
    for (std::size_t i = 0; i < named; i += 2) {
      sources.push_back(sources[i]);
      contents.push_back(contents[i]);
    }
  }
  core::ZipOptions options;
  options.spool_dir = folder();
  options.deflate_budget = size % 2 ? UINT64_MAX : 0;
  auto zip = core::ZipStream::plan(sources, options);
  std::string bytes;
  zip.write([&bytes](std::string_view piece) { bytes += piece; });
  if (bytes.size() != zip.size()) __builtin_trap();

  zip_error_t error;
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    std::fprintf(stderr, "libzip: %s\n", zip_error_strerror(&error));
    __builtin_trap();
  }
  if (zip_get_num_entries(archive, 0) != static_cast<zip_int64_t>(sources.size())) __builtin_trap();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &st) != 0 || st.size != contents[i].size()) __builtin_trap();
    if (std::string_view(st.name) != std::string_view(sources[i].name).substr(0, std::string_view(st.name).size()))
      __builtin_trap();
    std::string read(st.size, '\0');
    zip_file_t* f = zip_fopen_index(archive, i, 0);
    if (!f || zip_fread(f, read.data(), st.size) != static_cast<zip_int64_t>(st.size) || read != contents[i])
      __builtin_trap();
    zip_fclose(f);
  }
  zip_close(archive);
  return 0;
}

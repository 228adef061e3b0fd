// The opening of an uploaded PDF by the PDF tools: the walk of its
// cross-reference sections and the measure of its object streams before the
// library reads them. Whatever the bytes, a refusal is the memory refusal,
// and nothing inflates past the fuzzer's memory limit.
#include <qpdf/QPDF.hh>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/pdf_lib.h"
#include "tools/pdf_object_streams.h"
#include "tools/tool_reply.h"

namespace {

// The file the tools read, removed when the fuzzer ends.
struct InputFile {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("fuzz_pdf_open_" + std::to_string(getpid()) + ".pdf");
  ~InputFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const InputFile input;
  const std::filesystem::path& file = input.path;
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  try {
    auto document = tarnwell::tools::open_pdf_document(file, "fuzz.pdf");
  } catch (const tarnwell::tools::ToolError& e) {
    if (e.status != tarnwell::tools::PDF_PROCESS_REFUSED_STATUS) __builtin_trap();
  } catch (const std::exception&) {
    // The library's own refusal of a damaged file.
  }
  return 0;
}

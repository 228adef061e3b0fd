#include "tools/zip_writer.h"

#include <zip.h>

#include <ctime>

#include "tools/tool_reply.h"

namespace tarnwell::tools {

namespace {
std::string zip_error_text(zip_t* archive) {
  const char* text = zip_strerror(archive);
  return std::string("ZIP error: ") + (text ? text : "unknown");
}
}  // namespace

void write_zip_file(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) {
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    std::string text = std::string("ZIP error: ") + zip_error_strerror(&e);
    zip_error_fini(&e);
    throw ToolError(500, text);
  }
  std::time_t now = std::time(nullptr);
  for (const auto& entry : entries) {
    zip_source_t* source = zip_source_file(zip, entry.source.c_str(), 0, -1);
    zip_int64_t index = source ? zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (source) zip_source_free(source);
      std::string text = zip_error_text(zip);
      zip_discard(zip);
      throw ToolError(500, text);
    }
    // Pages and images are compressed already: the fastest deflate level loses little.
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    zip_file_set_mtime(zip, static_cast<zip_uint64_t>(index), now, 0);
  }
  if (zip_close(zip) != 0) {
    std::string text = zip_error_text(zip);
    zip_discard(zip);
    throw ToolError(500, text);
  }
}

}  // namespace tarnwell::tools

// Several shared files as one ZIP download. The archive is written with deflate
// into the staging folder, never held in memory, and sent from there.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>

#include "core/app_log.h"
#include "store/staged_file.h"
#include "store/upload_manager.h"

namespace tarnwell::store {

namespace fs = std::filesystem;

namespace {

// What libzip writes for an archive without entries: nothing at all. An empty
// archive is its end-of-central-directory record alone.
constexpr char EMPTY_ZIP[22] = {'P', 'K', 5, 6};

std::string zip_error_text(zip_t* archive) {
  const char* text = zip_strerror(archive);
  return text ? text : "unknown ZIP error";
}

}  // namespace

std::pair<std::optional<ZipFile>, std::string> UploadManager::create_zip_archive(
    const std::vector<std::string>& names) const {
  std::string path = (temp_dir_ / "zip_XXXXXX.zip").string();
  try {
    int fd = ::mkostemps(path.data(), 4, O_CLOEXEC);
    if (fd < 0) {
      path.clear();
      throw SystemError("Cannot create the archive", errno);
    }
    ::close(fd);

    int error = 0;
    zip_t* archive = ::zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
      zip_error_t ze;
      zip_error_init_with_code(&ze, error);
      std::string text = zip_error_strerror(&ze);
      zip_error_fini(&ze);
      throw std::runtime_error(text);
    }
    std::size_t added = 0;
    for (const auto& name : names) {
      std::string ignored;
      auto file = checked_file(name, ignored);
      if (!file) continue;
      zip_source_t* source = ::zip_source_file(archive, file->c_str(), 0, -1);
      if (!source) continue;
      // A name already in the archive cannot be stored again by libzip.
      zip_int64_t index = ::zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
      if (index < 0) {
        ::zip_source_free(source);
        continue;
      }
      ::zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
      ++added;
    }
    if (::zip_close(archive) != 0) {
      std::string text = zip_error_text(archive);
      ::zip_discard(archive);
      throw std::runtime_error(text);
    }
    if (added == 0) {
      int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out < 0) throw SystemError("Cannot write the archive", errno);
      try {
        write_all_fd(out, std::string_view(EMPTY_ZIP, sizeof EMPTY_ZIP), "Cannot write the archive");
      } catch (...) {
        ::close(out);
        throw;
      }
      ::close(out);
    }
    int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw SystemError("Cannot open the archive", errno);
    // Unlinked at once: the open descriptor keeps it until it has been sent.
    ::unlink(path.c_str());
    struct stat st {};
    ::fstat(in, &st);
    return {ZipFile(in, static_cast<std::uint64_t>(st.st_size)), ""};
  } catch (const std::exception& e) {
    if (!path.empty()) ::unlink(path.c_str());
    core::print_line(std::string("ZIP creation error: ") + e.what());
    return {std::nullopt, e.what()};
  }
}

}  // namespace tarnwell::store

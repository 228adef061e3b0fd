#include "store/thumbnails.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <vector>

#include <vips/vips8>

#include "core/digest.h"
#include "core/vips_runtime.h"
#include "store/file_names.h"
#include "store/staged_file.h"
#include "store/upload_manager.h"

namespace tarnwell::store {

namespace fs = std::filesystem;

namespace {

std::mutex makers_mutex;
MediaThumbnailMakers makers;

std::counting_semaphore<THUMBNAIL_SLOTS> making_slots(THUMBNAIL_SLOTS);
std::atomic<std::chrono::milliseconds> slot_wait{THUMBNAIL_SLOT_WAIT};

ThumbnailMaker maker_for(std::string_view kind) {
  std::lock_guard lock(makers_mutex);
  return kind == "video" ? makers.video : makers.pdf;
}

std::string hex_digest(std::string_view text) { return core::sha256_hex(text, 16); }

// Removes the thumbnails of earlier versions of the same file.
void drop_older(const fs::path& dir, const std::string& name_key, const fs::path& keep) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string file = entry.path().filename().string();
    if (file.starts_with(name_key + "-") && entry.path() != keep) fs::remove(entry.path(), ec);
  }
}

// Refuses, from the header alone, a picture whose decoding would cost more
// than the largest one we take: a file cannot pass for a small picture with
// many bands or wide samples.
void check_picture_size(const fs::path& source) {
  if (!core::is_accepted_image_file(source)) throw std::runtime_error("not a picture we read");
  vips::VImage header = vips::VImage::new_from_file(
      source.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
  const std::uint64_t pixels = static_cast<std::uint64_t>(header.width()) * static_cast<std::uint64_t>(header.height());
  if (pixels > THUMBNAIL_MAX_PIXELS || core::decoded_bytes(header.get_image()) > THUMBNAIL_MAX_DECODED_BYTES)
    throw std::runtime_error("picture too large for a thumbnail");
}

// Loaders that cannot shrink a picture while they read it.
bool reads_every_pixel(const vips::VImage& picture) {
  const char* loader = nullptr;
  if (vips_image_get_string(picture.get_image(), "vips-loader", &loader) != 0) return true;
  const std::string_view name(loader);
  return name.starts_with("png") || name.starts_with("tiff") || name.starts_with("gif");
}

// The JPEG of a picture, in memory. Transparency is laid on black. A
// picture with transparency from a loader that reads every pixel is laid
// on black first and shrunk as it is: the thumbnail's own handling of
// transparency works in floats, which for a 100-megapixel PNG costs twice
// the memory, and comes to the same picture.
std::string picture_jpeg(const fs::path& source) {
  const auto black = std::vector<double>{0, 0, 0};
  auto thumbnail_options = [] {
    return vips::VImage::option()->set("height", THUMBNAIL_MAX_SIDE)->set("size", VIPS_SIZE_DOWN);
  };
  vips::VImage thumb;
  vips::VImage picture = vips::VImage::new_from_file(
      source.c_str(),
      vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR));
  if (picture.has_alpha() && reads_every_pixel(picture)) {
    thumb = picture.flatten(vips::VImage::option()->set("background", black))
                .thumbnail_image(THUMBNAIL_MAX_SIDE, thumbnail_options());
  } else {
    thumb = vips::VImage::thumbnail(source.c_str(), THUMBNAIL_MAX_SIDE,
                                    thumbnail_options()->set("fail_on", VIPS_FAIL_ON_ERROR));
  }
  if (thumb.has_alpha()) thumb = thumb.flatten(vips::VImage::option()->set("background", black));
  if (thumb.interpretation() != VIPS_INTERPRETATION_sRGB && thumb.interpretation() != VIPS_INTERPRETATION_B_W)
    thumb = thumb.colourspace(VIPS_INTERPRETATION_sRGB);
  if (thumb.format() != VIPS_FORMAT_UCHAR) thumb = thumb.cast(VIPS_FORMAT_UCHAR);

  void* buffer = nullptr;
  size_t length = 0;
  thumb.write_to_buffer(".jpg", &buffer, &length, vips::VImage::option()->set("Q", 80)->set("strip", true));
  std::unique_ptr<void, decltype(&g_free)> owned(buffer, &g_free);
  return std::string(static_cast<const char*>(buffer), length);
}

// Makes the JPEG in a staged file beside its place and renames it into place,
// so a reader never sees half a file and a failure leaves nothing.
void make_thumbnail(std::string_view kind, const fs::path& source, const fs::path& target, int side) {
  std::string staged = (target.parent_path() / "thumb_XXXXXX.jpg").string();
  const int fd = ::mkstemps(staged.data(), 4);
  if (fd < 0) throw SystemError("Cannot create thumbnail", errno);
  try {
    if (kind == "picture") {
      write_all_fd(fd, picture_jpeg(source), "Cannot write thumbnail");
    } else {
      ThumbnailMaker maker = maker_for(kind);
      if (!maker) throw std::runtime_error("no thumbnails of this kind");
      maker(source, staged, side);
      struct stat st {};
      if (::stat(staged.c_str(), &st) != 0 || st.st_size == 0) throw std::runtime_error("no picture was made");
    }
  } catch (...) {
    ::close(fd);
    ::unlink(staged.c_str());
    throw;
  }
  ::close(fd);
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(staged.c_str());
    throw SystemError("Cannot store thumbnail", error);
  }
}

// The thumbnail of `source` made into the cache at `cached`, in one of the
// slots, unless an earlier request made it meanwhile.
Thumbnail make_cached(std::string_view kind, const fs::path& source, const std::string& name_key,
                      const fs::path& cached, int side) {
  Thumbnail result;
  std::error_code ec;
  if (fs::exists(cached, ec)) {
    result.path = cached;
    return result;
  }
  try {
    if (kind == "picture") check_picture_size(source);
    if (!making_slots.try_acquire_for(slot_wait.load())) {
      result.busy = true;
      result.error = "Too many thumbnails are being made; try again shortly";
      return result;
    }
    struct SlotRelease {
      ~SlotRelease() { making_slots.release(); }
    } release;
    fs::create_directories(cached.parent_path());
    make_thumbnail(kind, source, cached, side);
    drop_older(cached.parent_path(), name_key, cached);
    result.path = cached;
  } catch (const ThumbnailRefused& e) {
    result.refused_status = e.status;
    result.error = e.what();
  } catch (const vips::VError& e) {
    result.error = std::string("Cannot read the file: ") + e.what();
    vips_error_clear();
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

// One making under way, for the file version at `target`.
struct Making {
  fs::path target;
  bool done = false;
  Thumbnail outcome;
};

std::mutex makings_mutex;
std::condition_variable making_done;
std::map<std::string, std::shared_ptr<Making>> makings;  // by cache folder and name

// Runs `make` for `key` unless a making of the same key is under way: then
// waits for it and, when it was for the same version, answers its outcome.
Thumbnail make_once(const std::string& key, const fs::path& target, const std::function<Thumbnail()>& make) {
  auto making = std::make_shared<Making>();
  making->target = target;
  {
    std::unique_lock lock(makings_mutex);
    for (auto it = makings.find(key); it != makings.end(); it = makings.find(key)) {
      std::shared_ptr<Making> other = it->second;
      making_done.wait(lock, [&] { return other->done; });
      if (other->target == target) return other->outcome;
    }
    makings.emplace(key, making);
  }
  struct Finish {
    const std::string& key;
    Making& making;
    ~Finish() {
      {
        std::lock_guard lock(makings_mutex);
        making.done = true;
        makings.erase(key);
      }
      making_done.notify_all();
    }
  } finish{key, *making};
  making->outcome = make();
  return making->outcome;
}

}  // namespace

void set_thumbnail_slot_wait(std::chrono::milliseconds wait) { slot_wait = wait; }

void set_media_thumbnail_makers(MediaThumbnailMakers m) {
  std::lock_guard lock(makers_mutex);
  makers = std::move(m);
}

std::string_view thumbnail_kind(std::string_view name) {
  if (UploadManager::get_file_type(name) == "image") return "picture";
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* video : {"mp4", "m4v", "mov", "mkv", "webm", "avi"})
    if (ext == video) return "video";
  if (ext == "pdf") return "pdf";
  return {};
}

fs::path thumbnail_cache_dir(const UploadManager& uploads) { return uploads.temp_dir() / "thumbnails"; }

Thumbnail thumbnail_for(const UploadManager& uploads, std::string_view name, int side) {
  Thumbnail result;
  if (!is_listed_name(name)) {
    result.error = name.empty() || is_plain_name(name) ? "File not found" : "Access denied";
    return result;
  }
  DownloadTarget target = uploads.download_file(name);
  if (!target.path) {
    result.error = target.error;
    return result;
  }
  struct stat st {};
  if (::stat(target.path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    result.error = "File not found";
    return result;
  }
  const std::string_view kind = thumbnail_kind(name);
  if (kind.empty()) {
    result.error = "No thumbnail for this kind of file";
    return result;
  }
  if (kind != "pdf") side = THUMBNAIL_MAX_SIDE;
  const fs::path dir = thumbnail_cache_dir(uploads);
  // A page-sized one has a key of its own, so neither size drops the other.
  const std::string name_key = hex_digest(name) + (side == THUMBNAIL_PAGE_SIDE ? "p" : "");
  const fs::path cached = dir / (name_key + "-" + std::to_string(st.st_size) + "-" + std::to_string(st.st_mtim.tv_sec) +
                                 "." + std::to_string(st.st_mtim.tv_nsec) + ".jpg");
  std::error_code ec;
  if (fs::exists(cached, ec)) {
    result.path = cached;
    return result;
  }
  return make_once((dir / name_key).string(), cached,
                   [&] { return make_cached(kind, *target.path, name_key, cached, side); });
}

}  // namespace tarnwell::store

// GET /thumbnail/{name}: a small JPEG of a shared picture, video or PDF for the
// file grid; with ?size=page a PDF's first page at a phone screen's size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app_log.h"
#include "core/text_codec.h"
#include "http/file_server_handler.h"
#include "http/http_status.h"
#include "http/url_codec.h"
#include "store/store_endpoints.h"
#include "store/thumbnails.h"
#include "store/upload_manager.h"

namespace tarnwell::store {

// Serves the cached JPEG that thumbnail_for finds or makes. The path must begin with the route's
// prefix, which is cut off unchecked.
void handle_thumbnail(http::FileServerHandler& handler, const StoreContext& store) {
  std::string_view raw = handler.raw_path();
  raw.remove_prefix(std::string_view("/thumbnail/").size());
  std::string_view query;
  // Split before percent-decoding, so an encoded %3F stays in the name. In "a.pdf?size=page#x" the
  // marks stand at 5 and 15, giving a query of 9 characters; without a '#', substr stops at the
  // end.
  if (auto mark = raw.find_first_of("?#"); mark != std::string_view::npos) {
    if (raw[mark] == '?') query = raw.substr(mark + 1, raw.find('#', mark) - mark - 1);
    raw = raw.substr(0, mark);
  }
  const std::string name = core::utf8_replace_invalid(http::percent_decode(raw));
  const int side = query == "size=page" ? THUMBNAIL_PAGE_SIDE : THUMBNAIL_MAX_SIDE;
  Thumbnail thumb = thumbnail_for(store.uploads, name, side);
  // Busy and refused results have no path either, so they are answered before the missing-path
  // case.
  if (thumb.busy) {
    handler.send_error(503, thumb.error);
    return;
  }
  if (thumb.refused_status) {
    handler.send_error(thumb.refused_status, thumb.error);
    return;
  }
  if (!thumb.path) {
    // Other error texts, such as a decoder's message, are not passed on.
    handler.send_error(thumb.error == "Access denied" ? 403 : 404, thumb.error == "Access denied" ? thumb.error : "File not found");
    return;
  }
  // Measured through the open descriptor, so length and body come from one file even if its cache
  // entry is removed meanwhile.
  const int fd = ::open(thumb.path->c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    handler.send_error(404, "File not found");
    return;
  }
  // A send that throws must still close the descriptor.
  try {
    handler.send_head(200, http::reason_phrase(200),
                      {{"Content-Type", "image/jpeg"},
                       {"Content-Length", std::to_string(st.st_size)},
                       {"Cache-Control", "private, max-age=3600"}});
    handler.write_file_body(fd, 0, static_cast<std::uint64_t>(st.st_size));
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

}  // namespace tarnwell::store

/*
 * Builds the history page from one listing of the shared folder. That listing feeds the
 * statistics, the transfer rows and, through build_page, the sidebar's storage figures, so these
 * parts of the page agree even if files change meanwhile. The counts and rows fill the history
 * template, and build_page wraps the result in the common frame.
 */
#include "web/history_page.h"

#include "core/assets.h"
#include "core/page_template.h"
#include "http/file_server_handler.h"
#include "web/dashboard_stats.h"
#include "web/page_shell.h"
#include "web/transfer_rows.h"

namespace tarnwell::web {

std::string generate_history_page(const http::FileServerHandler& request, const PageContext& web) {
  const auto listing = web.uploads.get_uploaded_files();
  const auto stats = get_stats(web.uploads, listing);
  // The json object is const, so indexing cannot insert a missing key: get_stats has to supply
  // "type_counts" and the totals read below.
  const auto& counts = stats["type_counts"];
  // A type with no entry counts as 0.
  auto count = [&](const char* type) -> std::int64_t { return counts.value(type, std::int64_t{0}); };
  const std::int64_t total = stats["total_files"].get<std::int64_t>();
  // The "other" figure is what these four leave of the total: 10 files with 4 images, 2 videos, 1
  // audio and 1 document give 2.
  const std::int64_t images = count("image"), videos = count("video"), audio = count("audio"),
                     documents = count("document");

  ShellPage page;
  page.title = "History";
  page.nav_key = "history";
  page.styles = core::asset("web/history/history.css");
  page.content = core::render(core::asset("web/history/history.html"),
                              {
                                  core::text("total_files", std::to_string(total)),
                                  core::text("total_size", stats["total_size_human"].get<std::string>()),
                                  core::text("images", std::to_string(images)),
                                  core::text("videos", std::to_string(videos)),
                                  core::text("audio", std::to_string(audio)),
                                  core::text("documents", std::to_string(documents)),
                                  core::text("other", std::to_string(total - images - videos - audio - documents)),
                                  core::raw("rows", get_transfer_rows_html(listing)),
                              });
  page.script = std::string(send_queue_script()) +
                drop_to_send_script("transferHistoryDragOverlay", "Could not prepare files for upload.") +
                std::string(core::asset("web/history/history.js"));
  return build_page(request, web.uploads, page, &listing);
}

}  // namespace tarnwell::web

/*
 * Builds and serves tool pages from a compile-time table that ties a route to its title, markup
 * and scripts. A request enters through handle_browser_tool_page, which looks up the parsed path
 * and answers 404 when no row matches; otherwise the page is assembled from assets and wrapped in
 * the common tool frame. The named generate functions reach the same assembly with a fixed route
 * instead of a request path. Nothing here is mutable, so a page depends on the request, the tool
 * context and the assets alone.
 */
#include "tools/browser_tool_pages.h"

#include <string_view>

#include "core/assets.h"
#include "core/page_template.h"
#include "http/file_server_handler.h"
#include "tools/tool_frame.h"
#include "web/page_endpoints.h"

namespace tarnwell::tools {

namespace {

// One row of the table. The views refer to string literals, so a row, and a pointer to it, stays
// valid for the whole run.
struct BrowserToolPage {
  // Compared whole with the parsed path, and the key by which the generate functions find their
  // row.
  std::string_view route;
  std::string_view title;
  std::string_view markup;  // asset keys
  std::string_view script;
  std::string_view shared;  // a folder of tools/ whose {shared}.css and .js the page takes first, or empty
};

// A route in this table is served by handle_browser_tool_page without further code here. The
// generate functions below repeat the routes as literals, so a route changed here must be changed
// there too.
constexpr BrowserToolPage PAGES[] = {
    {"/tools/image-resizer", "Image Resizer", "tools/image_tools/image_resizer.html",
     "tools/image_tools/image_resizer.js", "image_tools/image_tools"},
    {"/tools/image-crop", "Image Crop", "tools/image_tools/image_crop.html", "tools/image_tools/image_crop.js", "image_tools/image_tools"},
    {"/tools/passport-photo-maker", "Passport Photo Maker", "tools/image_tools/passport_photo.html",
     "tools/image_tools/passport_photo.js", "image_tools/image_tools"},
    {"/tools/image-compressor", "Image Compressor", "tools/image_tools/image_compressor.html",
     "tools/image_tools/image_compressor.js", "image_tools/image_tools"},
    {"/tools/image-converter", "Image Converter", "tools/image_tools/image_converter.html",
     "tools/image_tools/image_converter.js", "image_tools/image_tools"},
    {"/tools/base64", "Base64 Encode/Decode", "tools/base64/base64.html", "tools/base64/base64.js", ""},
    {"/tools/unit-converter", "Unit Converter", "tools/unit_converter/unit_converter.html",
     "tools/unit_converter/unit_converter.js", ""},
    {"/tools/video-compressor", "Video Compressor", "tools/video_tools/video_compressor.html",
     "tools/video_tools/video_compressor.js", "video_tools/video_tool"},
    {"/tools/extract-audio", "Extract Audio from Video", "tools/video_tools/extract_audio.html",
     "tools/video_tools/extract_audio.js", "video_tools/video_tool"},
    {"/tools/video-blur", "Blur Face / Object in Video", "tools/video_tools/video_blur.html",
     "tools/video_tools/video_blur.js", "video_tools/video_tool"},
};

// Linear search for an exact match: "/tools/base64" finds its row, while "/tools/base64/" gives
// nullptr.
const BrowserToolPage* page_for(std::string_view route) {
  for (const auto& page : PAGES)
    if (page.route == route) return &page;
  return nullptr;
}

std::string generate(const http::FileServerHandler& request, const ToolContext& tools, const BrowserToolPage& page) {
  std::string styles, script;
  // With "image_tools/image_tools" the keys become "tools/image_tools/image_tools.css" and the
  // same with ".js". With an empty value the styles stay empty and the script is the page's own.
  if (!page.shared.empty()) {
    const std::string base = "tools/" + std::string(page.shared);
    styles = core::asset(base + ".css");
    script = core::asset(base + ".js");
  }
  // Appended after the shared script, so the page's code can use what the shared part has already
  // defined.
  script += core::asset(page.script);
  return tool_page(request, tools, page.title,
                   core::render(core::asset(page.markup), {core::raw("back_link", back_link())}), tool_styles(styles),
                   tool_script(script));
}

// The route must be in PAGES, because the lookup result is dereferenced unchecked. The callers
// keep this by passing a literal from the table or a path that has already been found in it.
std::string generate_route(const http::FileServerHandler& request, const ToolContext& tools, std::string_view route) {
  return generate(request, tools, *page_for(route));
}

}  // namespace

// This and the nine functions after it only fix the route; a literal that differs from its table
// row would dereference a null pointer.
std::string generate_image_resizer_page(const http::FileServerHandler& r, const ToolContext& tools) {
  return generate_route(r, tools, "/tools/image-resizer");
}
std::string generate_image_crop_page(const http::FileServerHandler& r, const ToolContext& tools) {
  return generate_route(r, tools, "/tools/image-crop");
}
std::string generate_passport_photo_page(const http::FileServerHandler& r, const ToolContext& tools) {
  return generate_route(r, tools, "/tools/passport-photo-maker");
}
std::string generate_image_compressor_page(const http::FileServerHandler& r, const ToolContext& tools) {
  return generate_route(r, tools, "/tools/image-compressor");
}
std::string generate_image_converter_page(const http::FileServerHandler& r, const ToolContext& tools) {
  return generate_route(r, tools, "/tools/image-converter");
}
std::string generate_base64_page(const http::FileServerHandler& r, const ToolContext& tools) {
  return generate_route(r, tools, "/tools/base64");
}
std::string generate_unit_converter_page(const http::FileServerHandler& r, const ToolContext& tools) {
  return generate_route(r, tools, "/tools/unit-converter");
}
std::string generate_video_compressor_page(const http::FileServerHandler& r, const ToolContext& tools) {
  return generate_route(r, tools, "/tools/video-compressor");
}
std::string generate_extract_audio_page(const http::FileServerHandler& r, const ToolContext& tools) {
  return generate_route(r, tools, "/tools/extract-audio");
}
std::string generate_video_blur_page(const http::FileServerHandler& r, const ToolContext& tools) {
  return generate_route(r, tools, "/tools/video-blur");
}

void handle_browser_tool_page(http::FileServerHandler& handler, const ToolContext& tools) {
  const BrowserToolPage* page = page_for(handler.path());
  // This check must come before the page is generated, since generate_route relies on the path
  // being known.
  if (!page) return handler.send_error(404, "File not found");
  // The callback looks the row up again from the request's path, while the row found above
  // supplies the title.
  web::send_page_or_error(
      handler, [&](const http::FileServerHandler& request) { return generate_route(request, tools, request.path()); },
      page->title);
}

}  // namespace tarnwell::tools

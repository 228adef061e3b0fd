/*
 * Makes the background of an uploaded image transparent and sends the result as a PNG. The
 * background colour is the mean of the four corner pixels, and pixels within a tolerance of that
 * colour lose their opacity. The handler reads the image from a JSON body's data URL into a
 * workspace file, which is opened separately for the corner samples and for the full pass.
 */
#include "tools/remove_background.h"

#include <glib.h>

#include "http/file_server_handler.h"
#include "tools/data_url.h"
#include "tools/image_io.h"
#include "tools/json_options.h"
#include "tools/tool_json_body.h"
#include "tools/tool_names.h"
#include "tools/tool_reply.h"
#include "tools/tool_workspace.h"

namespace tarnwell::tools {

namespace {

// Brings an image to red, green, blue and alpha: a grey band is repeated three times, an existing
// alpha is kept, and a missing one is filled with 255, fully opaque.
vips::VImage with_alpha(const vips::VImage& image) {
  vips::VImage rgb = image.bands() >= 3 ? image : image.extract_band(0).bandjoin({image.extract_band(0), image.extract_band(0)});
  if (image.bands() == 4) return image;
  if (image.bands() == 2) return rgb.bandjoin(image.extract_band(1));
  return rgb.bandjoin_const({255});
}

// Pixels (x = 0 and x = w - 1) of one row of the image in `file`, read in a
// pass of its own so the whole image is never held.
void row_ends(const std::filesystem::path& file, int row, double sums[3]) {
  vips::VImage image = with_alpha(to_srgb8(open_upload_image(file, 500)));
  vips::VImage line = image.crop(0, row, image.width(), 1);
  std::size_t size = 0;
  auto* pixels = static_cast<unsigned char*>(line.write_to_memory(&size));
  // With four bytes per pixel, the last pixel of a row 10 wide starts at byte 36.
  const std::size_t last = (static_cast<std::size_t>(image.width()) - 1) * 4;
  // Adds to the sums instead of setting them, so that calls for several rows accumulate.
  for (int c = 0; c < 3; ++c) sums[c] += pixels[c] + pixels[last + c];
  // libvips allocates this buffer with GLib, so it must be released with g_free.
  g_free(pixels);
}

}  // namespace

// Two rows with two end pixels each give four samples: reds of 250, 250, 254 and 246 average to
// 250.
std::array<double, 3> corner_mean(const std::filesystem::path& file) {
  vips::VImage header = open_upload_image(file, 500);
  double sums[3] = {0, 0, 0};
  row_ends(file, 0, sums);
  row_ends(file, header.height() - 1, sums);
  return {sums[0] / 4, sums[1] / 4, sums[2] / 4};
}

vips::VImage remove_background_from_image(const vips::VImage& image, const std::array<double, 3>& background,
                                          int tolerance) {
  vips::VImage rgba = with_alpha(image);
  if (rgba.width() < 2 || rgba.height() < 2) return rgba;
  vips::VImage rgb = rgba.extract_band(0, vips::VImage::option()->set("n", 3));
  // linear yields floating-point values, so negative differences survive until they are squared.
  vips::VImage d = rgb.linear({1.0, 1.0, 1.0}, {-background[0], -background[1], -background[2]});
  vips::VImage squares = d * d;
  vips::VImage distance2 = squares.extract_band(0) + squares.extract_band(1) + squares.extract_band(2);
  // Squares are compared to spare the root: differences of 10, 20 and 20 sum to 900, which just
  // falls within a tolerance of 30.
  vips::VImage keyed = distance2 <= static_cast<double>(tolerance) * tolerance;
  // Pixels outside the tolerance keep their own alpha, so areas that were already transparent stay
  // so.
  vips::VImage alpha = keyed.ifthenelse(0, rgba.extract_band(3));
  return rgb.bandjoin(alpha).cast(VIPS_FORMAT_UCHAR).copy(
      vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

void handle_remove_background_api(http::FileServerHandler& handler, const ToolContext& tools) {
  run_tool(handler, [&] {
    ToolWorkspace workspace(tools.settings.temp_root);
    JsonBody body = read_tool_json_body(handler, workspace, 500);
    static const nlohmann::json EMPTY = nlohmann::json::object();
    // A body that is not an object is treated as an empty one and ends in the missing-image error
    // below.
    const nlohmann::json& data = body.value.is_object() ? body.value : EMPTY;
    auto url = data.find("file_data_url");
    if (url == data.end() || !is_data_url(body, *url)) throw bad_input("Image file is required");
    // A missing tolerance takes the default; others are held to 8 to 120, so 5 becomes 8 and 500
    // becomes 120.
    int tolerance = static_cast<int>(clamp_to(whole_member(data, "tolerance").value_or(DEFAULT_TOLERANCE), 8LL, 120LL));
    std::string filename = text_member(data, "filename").value_or("");
    if (filename.empty()) filename = "image";

    DataUrlFile file = decode_data_url(body, *url, workspace);
    vips::VImage image = to_srgb8(open_upload_image(file.file, 500));
    std::array<double, 3> background{};
    // The same size test as in remove_background_from_image, which returns smaller images without
    // using the background.
    if (image.width() >= 2 && image.height() >= 2) background = corner_mean(file.file);
    auto out = workspace.new_file("no-bg.png");
    // libvips computes the pixels only while saving, so the decoded file must still exist at this
    // point.
    remove_background_from_image(image, background, tolerance).pngsave(out.c_str());
    send_tool_download(handler, out, file_stem(sanitize_download_name(filename, "image")) + "_no-bg.png",
                       "image/png");
  });
}

}  // namespace tarnwell::tools

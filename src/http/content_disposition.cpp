/*
 * Encodes the name once for both parameters; the encoded text has no quote to end filename early.
 */
#include "http/content_disposition.h"

#include "http/url_codec.h"

namespace tarnwell::http {

std::string attachment_disposition(std::string_view name) {
  const std::string encoded = percent_encode(name);
  return "attachment; filename=\"" + encoded + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace tarnwell::http

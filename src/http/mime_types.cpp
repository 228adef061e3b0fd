#include "http/mime_types.h"

#include "core/text.h"

namespace tarnwell::http {

std::string_view content_type_for_extension(std::string_view extension) {
  struct Type {
    std::string_view extension, type;
  };
  static constexpr Type TYPES[] = {
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"},      {".gif", "image/gif"},
      {".webp", "image/webp"}, {".mp4", "video/mp4"},  {".webm", "video/webm"},    {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},   {".pdf", "application/pdf"}, {".txt", "text/plain"},
  };
  std::string lower = core::to_lower(extension);
  for (const auto& t : TYPES)
    if (t.extension == lower) return t.type;
  return "application/octet-stream";
}

}  // namespace tarnwell::http

#include "store/file_names.h"
#include "core/text.h"
#include "core/text_codec.h"

#include <array>
#include <utility>

namespace tarnwell::store {

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<std::string> plain_file_name(std::string_view name) {
  // "C:\docs\a.txt" gives "a.txt", while "docs/" leaves nothing and is refused.
  auto cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (!is_plain_name(name)) return std::nullopt;
  return std::string(name);
}

std::string_view extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

namespace {
// Room for one character of stem (up to 4 bytes) and the longest number
// suffix ("_" and 20 digits).
constexpr std::size_t LEAST_STEM_AND_NUMBER = 4 + 21;
}  // namespace

std::optional<std::string> name_problem(std::string_view name) {
  if (extension_of(name).size() + LEAST_STEM_AND_NUMBER <= MAX_NAME_BYTES) return std::nullopt;
  return "File name too long: its extension leaves no room for a name within " + std::to_string(MAX_NAME_BYTES) +
         " bytes";
}

std::string numbered_name(std::string_view name, std::uint64_t n) {
  if (n == 0 && name.size() <= MAX_NAME_BYTES) return std::string(name);
  auto ext = extension_of(name);
  std::string suffix = n == 0 ? std::string() : "_" + std::to_string(n);
  suffix += ext;
  std::string_view stem = name.substr(0, name.size() - ext.size());
  if (stem.size() + suffix.size() > MAX_NAME_BYTES && suffix.size() < MAX_NAME_BYTES) {
    std::string cut = core::utf8_prefix_bytes(stem, MAX_NAME_BYTES - suffix.size());
    if (!cut.empty()) return cut + suffix;
  }
  return std::string(stem) + suffix;
}

std::string_view file_type(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> TYPES{{
      {".jpg", "image"},       {".jpeg", "image"},   {".png", "image"},   {".gif", "image"},
      {".webp", "image"},      {".mp4", "video"},    {".webm", "video"},  {".avi", "video"},
      {".mp3", "audio"},       {".wav", "audio"},    {".ogg", "audio"},   {".pdf", "document"},
      {".doc", "document"},    {".docx", "document"}, {".txt", "document"}, {".zip", "archive"},
      {".rar", "archive"},     {".7z", "archive"},   {".exe", "application"},
      {".msi", "application"}, {".iso", "disk"},
  }};
  auto ext = core::to_lower(extension_of(name));
  if (ext.empty()) return "other";
  for (const auto& [e, type] : TYPES)
    if (e == ext) return type;
  return "other";
}

bool is_listed_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  // The size test keeps size() - 4 from wrapping round on short names. Case counts, so "a.TMP" is
  // listed.
  return !(name.size() >= 4 && name.substr(name.size() - 4) == ".tmp");
}

}  // namespace tarnwell::store

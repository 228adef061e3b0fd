#pragma once
// File names of tool results: the stem rule and the sanitising of names taken
// from requests.
#include <string>
#include <string_view>

namespace tarnwell::tools {

// The name without its extension (the last "." and what follows). A "." that
// only other full stops precede starts no extension: ".bashrc" is its own stem.
std::string file_stem(std::string_view name);

// Trimmed; each of \ / : * ? " < > | becomes "_"; at most 180 characters
// (code points, never a cut through a letter). Empty, "." or ".." give the
// fallback, which is returned as it is.
std::string sanitize_download_name(std::string_view name, std::string_view fallback);

}  // namespace tarnwell::tools

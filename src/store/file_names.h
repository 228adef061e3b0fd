#pragma once
// Names of files in the shared folder: what a client may send, the free name an
// upload takes, and the file-type categories of the listing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::store {

// The text after the last "/" or "\"; nullopt when that is empty, "." or "..",
// or when the name holds a NUL byte.
std::optional<std::string> plain_file_name(std::string_view name);

// True for a name that may stand for a file directly inside a folder: not
// empty, not "." or "..", no "/", "\" or NUL.
bool is_plain_name(std::string_view name);

// The last extension with its full stop, empty when there is no full stop
// after the first character: "archive.tar.gz" -> ".gz", ".profile" -> "".
std::string_view extension_of(std::string_view name);

// The most bytes a name in the shared folder may take.
inline constexpr std::size_t MAX_NAME_BYTES = 255;

// Why a name cannot be given to a file of the shared folder however it is
// shortened (its extension leaves no room for a stem and a number within
// MAX_NAME_BYTES), or nullopt when it can.
std::optional<std::string> name_problem(std::string_view name);

// Candidate number `n` of the free name: n = 0 is the name itself, then
// stem_1.ext, stem_2.ext, ... A candidate longer than MAX_NAME_BYTES has its
// stem cut (between UTF-8 characters) so that it fits, the extension kept.
std::string numbered_name(std::string_view name, std::uint64_t n);

// image, video, audio, document, archive, application, disk or other, by the
// last extension in lower case.
std::string_view file_type(std::string_view name);

// Listed entries: names that do not begin with "." and do not end with ".tmp".
bool is_listed_name(std::string_view name);


}  // namespace tarnwell::store

#pragma once
// The file listing as JSON text, written directly: the control window and the
// files page ask for it every few hundred milliseconds, over folders of
// thousands of files.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/upload_manager.h"

namespace tarnwell::store {

// Appends `text` as a JSON string with every non-ASCII character as a \u
// escape; invalid UTF-8 becomes U+FFFD.
void append_json_ascii_string(std::string& out, std::string_view text);

// The array of listing records, each with its comment count.
std::string listing_json(const std::vector<ListedFile>& files,
                         const std::unordered_map<std::string, std::size_t>& comment_counts);

// A strong entity tag for a listing's JSON text: a quoted digest of it, so
// it changes whenever a name, size, time or comment count does.
std::string listing_etag(std::string_view json);

// True when an If-None-Match value names `etag` (or is "*"); weak tags
// ("W/...") compare by their value.
bool etag_matches(std::string_view if_none_match, std::string_view etag);

}  // namespace tarnwell::store

#include "core/folder_overlap.h"

#include <algorithm>
#include <system_error>

namespace tarnwell::core {
namespace fs = std::filesystem;

fs::path resolved_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec || resolved.empty()) resolved = absolute.lexically_normal();
  // "/a/b/" and "/a/b" are one folder.
  if (!resolved.has_filename() && resolved.has_parent_path() && resolved != resolved.root_path())
    resolved = resolved.parent_path();
  return resolved;
}

bool folders_overlap(const fs::path& a, const fs::path& b) {
  const fs::path ra = resolved_path(a), rb = resolved_path(b);
  // Component by component, so "/srv/share" does not count as inside "/srv/shared".
  auto ia = ra.begin(), ib = rb.begin();
  for (; ia != ra.end() && ib != rb.end(); ++ia, ++ib) {
    if (ia->empty() || ib->empty()) break;  // a trailing separator ends the names
    if (*ia != *ib) return false;
  }
  return true;  // one ran out first (or both did): it holds the other
}

}  // namespace tarnwell::core

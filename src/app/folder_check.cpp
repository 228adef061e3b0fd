/*
 * Compares the two folders in effect and, when they overlap, builds a sentence that shows both as
 * resolved paths and names the options that separate them.
 */
#include "app/folder_check.h"

#include "core/data_paths.h"
#include "core/folder_overlap.h"

namespace tarnwell::app {

std::string folder_conflict() {
  const auto data = core::data_dir_path();
  const auto shared = core::upload_dir();
  if (!core::folders_overlap(data, shared)) return {};
  return "the data folder " + core::resolved_path(data).string() + " and the shared folder " +
         core::resolved_path(shared).string() +
         " overlap, so devices could download the settings and the access list; give them separate folders "
         "with --data-dir and --shared-dir";
}

}  // namespace tarnwell::app

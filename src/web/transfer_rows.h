#pragma once
// The rows of the transfer table: one per listed file, newest first.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "store/upload_manager.h"

namespace tarnwell::web {

// The first `limit` files of the listing (all without a limit), or the
// "No transfers yet" block when there are none.
std::string get_transfer_rows_html(const std::vector<store::ListedFile>& listing,
                                   std::optional<std::size_t> limit = std::nullopt);

}  // namespace tarnwell::web

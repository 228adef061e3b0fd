#pragma once
// libvips is started once per process, on first use, with its operation cache
// off (nothing is held between requests) and a small worker count.

namespace tarnwell::app {

// Safe from any thread; throws std::runtime_error when libvips cannot start.
void ensure_vips();

}  // namespace tarnwell::app

/*
 * Runs the libvips start-up once and remembers its result, so after a failed start later calls
 * throw again instead of retrying.
 */
#include "app/vips_runtime.h"

#include <mutex>
#include <stdexcept>

#include <vips/vips.h>

namespace tarnwell::app {

void ensure_vips() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    started = VIPS_INIT("tarnwell") == 0;
    if (!started) return;
    vips_cache_set_max(0);
    vips_concurrency_set(2);
  });
  if (!started) throw std::runtime_error("libvips could not start");
}

}  // namespace tarnwell::app

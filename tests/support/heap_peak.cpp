/*
 * Finds the most heap one thread holds during a callback, through AddressSanitizer's malloc and
 * free hooks. The hooks stay installed, but they touch the thread-local counters only while
 * heap_peak_during has set measuring on that thread.
 */
#include "support/heap_peak.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWELL_HEAP_HOOKS 1
#endif
#endif
#if !defined(TARNWELL_HEAP_HOOKS) && defined(__SANITIZE_ADDRESS__)
#define TARNWELL_HEAP_HOOKS 1
#endif

#ifdef TARNWELL_HEAP_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

#include <stdexcept>

namespace tarnwell::testing {

namespace {
thread_local bool measuring = false;
thread_local long long held = 0;
thread_local long long highest = 0;

#ifdef TARNWELL_HEAP_HOOKS
void on_malloc(const volatile void*, std::size_t size) {
  if (!measuring) return;
  held += static_cast<long long>(size);
  // Allocating 100 bytes, freeing 60 and allocating 50 leaves held at 90 and highest at 100.
  if (held > highest) highest = held;
}

void on_free(const volatile void* ptr) {
  if (measuring) held -= static_cast<long long>(__sanitizer_get_allocated_size(const_cast<const void*>(ptr)));
}

bool hooks_installed() {
  // The static makes the installation run once, however often callers ask.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
  return installed;
}
#else
bool hooks_installed() { return false; }
#endif
}  // namespace

bool heap_peak_available() { return hooks_installed(); }

std::size_t heap_peak_during(const std::function<void()>& fn) {
  if (!hooks_installed()) throw std::logic_error("no allocator hooks in this build");
  held = 0;
  highest = 0;
  measuring = true;
  try {
    fn();
  } catch (...) {
    // Without this reset the thread would go on counting after fn threw.
    measuring = false;
    throw;
  }
  measuring = false;
  return static_cast<std::size_t>(highest);
}

}  // namespace tarnwell::testing

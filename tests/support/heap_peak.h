#pragma once
// How much heap a piece of code holds at its highest, told by the allocator
// itself: AddressSanitizer's hooks see every allocation and free of the
// calling thread. Builds without the sanitizer cannot measure.
#include <cstddef>
#include <functional>

namespace tarnwell::testing {

bool heap_peak_available();

// The most bytes the calling thread held at once while `fn` ran, above what it
// held when `fn` began.
std::size_t heap_peak_during(const std::function<void()>& fn);

}  // namespace tarnwell::testing

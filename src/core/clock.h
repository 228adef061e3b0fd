#pragma once
// Wall-clock time as fractional seconds since the epoch. Stores take a Clock so
// that tests can move time.
#include <functional>

namespace tarnwell::core {

using Clock = std::function<double()>;

double now_seconds();

}  // namespace tarnwell::core

// The one scale of every deadline the tests and their fakes wait for.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace quorel::test {

// How many times longer than on a quiet machine the tests wait before they give up:
// QUOREL_TEST_TIME_SCALE, a positive number (default 1; a loaded or slow machine sets more). It
// only stretches deadlines, the time a test waits for a condition at most; nothing waits longer
// when the condition arrives in time.
inline double time_scale() {
  // Read once: a test that sets the variable for a program it starts does not change its own waits.
  static const double scale = [] {
    const char* v = std::getenv("QUOREL_TEST_TIME_SCALE");
    if (!v || !*v) return 1.0;
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    if (end == v || *end != '\0' || !std::isfinite(d) || d <= 0) {
      throw std::invalid_argument(std::string("QUOREL_TEST_TIME_SCALE is not a positive number: ") + v);
    }
    return d;
  }();
  return scale;
}

// A deadline stretched by time_scale(). Tests never sleep for a time to synchronise: they wait for
// the condition, at most this long.
inline std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(
      static_cast<std::int64_t>(std::ceil(static_cast<double>(limit.count()) * time_scale())));
}

}  // namespace quorel::test

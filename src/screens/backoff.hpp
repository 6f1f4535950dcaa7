// The delay before a producer or publisher connects again after a failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>

namespace quorel::screens {

// 1 s · 2^min(attempt, 5), held at 30 s, plus 0..5000 ms drawn from `rng`.
std::chrono::milliseconds reconnect_backoff_delay(std::uint32_t attempt, std::mt19937_64& rng);
// The same with the calling thread's generator.
std::chrono::milliseconds reconnect_backoff_delay(std::uint32_t attempt);

}  // namespace quorel::screens

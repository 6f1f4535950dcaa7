// The times of a producer's or publisher's relay link: the delay before it connects again after
// a failure, its limits as the status shows them, and the clock its idle watch reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

namespace quorel::screens {

// 1 s · 2^min(attempt, 5), held at 30 s, plus 0..5000 ms drawn from `rng`.
std::chrono::milliseconds reconnect_backoff_delay(std::uint32_t attempt, std::mt19937_64& rng);
// The same with the calling thread's generator.
std::chrono::milliseconds reconnect_backoff_delay(std::uint32_t attempt);

// "10s" for whole seconds, else milliseconds.
std::string link_limit_text(std::chrono::milliseconds limit);

// The steady clock in nanoseconds, for a time kept in an atomic.
std::int64_t steady_now_ns();

}  // namespace quorel::screens

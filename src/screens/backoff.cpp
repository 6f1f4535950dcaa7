#include "screens/backoff.hpp"

#include <algorithm>

namespace quorel::screens {

std::chrono::milliseconds reconnect_backoff_delay(std::uint32_t attempt, std::mt19937_64& rng) {
  const std::int64_t base = std::min<std::int64_t>(30000, std::int64_t{1000} << std::min<std::uint32_t>(attempt, 5));
  std::uniform_int_distribution<std::int64_t> jitter(0, 5000);
  return std::chrono::milliseconds(base + jitter(rng));
}

std::chrono::milliseconds reconnect_backoff_delay(std::uint32_t attempt) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return reconnect_backoff_delay(attempt, rng);
}

std::string link_limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
  return std::to_string(limit.count()) + "ms";
}

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace quorel::screens

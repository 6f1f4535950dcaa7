// Trying a Zuv request again after a passing failure (the server briefly unreachable, slow,
// overloaded or restarting), with pauses that double; a lasting failure ends at once.
#pragma once

#include "runtime/clock.hpp"
#include "zuv/records.hpp"

#include <chrono>
#include <cstdint>
#include <utility>

namespace quorel::zuv {

struct RetryPolicy {
  std::chrono::milliseconds initial_delay{1000};     // after the first failed attempt; doubles after each further one
  std::chrono::milliseconds request_timeout{60000};  // each send of one attempt, in place of the client's 15 s
  std::uint32_t max_attempts = 3;                    // the first attempt included
};

inline constexpr RetryPolicy kDefaultRetryPolicy{};

// Passing: a time-out, a failure to connect (or to resolve the name), a failure while the request
// was still under way, status 429 and every status of 500 and above. Everything else, sign-in
// failures and a missing token included, is lasting.
bool is_retryable(const ApiError& error);

// The pause after failed attempt `attempt` (1-based): initial_delay × 2^(attempt − 1).
std::chrono::milliseconds retry_pause(const RetryPolicy& policy, std::uint32_t attempt);

// Runs `operation` (a callable answering an awaitable of std::expected<T, E>) until it succeeds,
// fails lastingly or has run max_attempts times; answers the first success or the last error,
// unchanged. Pauses are slept on `clock`. `operation` and `is_passing` must outlive the call
// (pass named objects: g++ 12 mishandles closures made inside a co_await).
template <class Operation, class Passing>
auto retry_with_policy(const RetryPolicy& policy, runtime::Clock& clock, Operation& operation, Passing& is_passing)
    -> decltype(operation()) {
  for (std::uint32_t attempt = 1;; ++attempt) {
    auto result = co_await operation();
    if (result || !is_passing(result.error()) || attempt >= policy.max_attempts) co_return result;
    co_await clock.sleep(retry_pause(policy, attempt));
  }
}

// The same with the rule of the Zuv client's errors.
template <class Operation>
auto retry_with_policy(const RetryPolicy& policy, runtime::Clock& clock, Operation& operation) -> decltype(operation()) {
  auto rule = [](const ApiError& e) { return is_retryable(e); };
  co_return co_await retry_with_policy(policy, clock, operation, rule);
}

}  // namespace quorel::zuv

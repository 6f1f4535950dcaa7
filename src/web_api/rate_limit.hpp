// Slows down guessing of passwords: after `max_attempts` failed sign-ins of one user name
// within `window`, further attempts of that name are refused until the oldest failure ages out.
#pragma once

#include "runtime/clock.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quorel::web_api {

class LoginRateLimiter {
 public:
  LoginRateLimiter(std::size_t max_attempts, std::chrono::seconds window,
                   std::shared_ptr<runtime::Clock> clock = runtime::system_clock());

  // Drops the key's failures that are `window` old or older, then answers whether fewer than
  // `max_attempts` remain. The key's entry stays, even when empty.
  bool is_allowed(std::string_view key) const;
  void record_failure(std::string_view key) const;
  void reset(std::string_view key) const;

  std::size_t max_attempts() const { return max_attempts_; }
  std::chrono::seconds window() const { return window_; }

 private:
  std::size_t max_attempts_;
  std::chrono::seconds window_;
  std::shared_ptr<runtime::Clock> clock_;
  // Guards itself: the server's state is shared read-only.
  mutable std::mutex mu_;
  mutable std::map<std::string, std::deque<std::chrono::steady_clock::time_point>, std::less<>> failures_;
};

}  // namespace quorel::web_api

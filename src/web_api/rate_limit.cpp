#include "web_api/rate_limit.hpp"

namespace quorel::web_api {

LoginRateLimiter::LoginRateLimiter(std::size_t max_attempts, std::chrono::seconds window,
                                   std::shared_ptr<runtime::Clock> clock)
    : max_attempts_(max_attempts), window_(window), clock_(std::move(clock)) {}

bool LoginRateLimiter::is_allowed(std::string_view key) const {
  const auto now = clock_->steady_now();
  std::lock_guard lk(mu_);
  auto it = failures_.find(key);
  if (it == failures_.end()) return true;
  auto& list = it->second;
  while (!list.empty() && now - list.front() >= window_) list.pop_front();
  return list.size() < max_attempts_;
}

void LoginRateLimiter::record_failure(std::string_view key) const {
  const auto now = clock_->steady_now();
  std::lock_guard lk(mu_);
  auto it = failures_.find(key);
  if (it == failures_.end()) it = failures_.emplace(std::string(key), std::deque<std::chrono::steady_clock::time_point>{}).first;
  it->second.push_back(now);
}

void LoginRateLimiter::reset(std::string_view key) const {
  std::lock_guard lk(mu_);
  if (auto it = failures_.find(key); it != failures_.end()) failures_.erase(it);
}

}  // namespace quorel::web_api

#include "zuv/retry.hpp"

#include <variant>

namespace quorel::zuv {

bool is_retryable(const ApiError& error) {
  if (const auto* http = std::get_if<ApiError::Http>(&error.kind)) {
    switch (http->error.kind) {
      case net::HttpErrorKind::timeout:
      case net::HttpErrorKind::connect:
      case net::HttpErrorKind::resolve:
      case net::HttpErrorKind::send: return true;
      case net::HttpErrorKind::receive: return !http->error.response_started;
      default: return false;
    }
  }
  if (const auto* bad = std::get_if<ApiError::BadStatus>(&error.kind)) return bad->status == 429 || bad->status >= 500;
  return false;
}

std::chrono::milliseconds retry_pause(const RetryPolicy& policy, std::uint32_t attempt) {
  auto pause = policy.initial_delay;
  for (std::uint32_t i = 1; i < attempt; ++i) pause *= 2;
  return pause;
}

}  // namespace quorel::zuv

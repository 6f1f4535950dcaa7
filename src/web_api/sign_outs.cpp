#include "web_api/sign_outs.hpp"

namespace quorel::web_api {

void PendingSignOuts::refuse(std::string token_hash) {
  std::lock_guard lock(mu_);
  hashes_.insert(std::move(token_hash));
}

bool PendingSignOuts::refused(std::string_view token_hash) const {
  std::lock_guard lock(mu_);
  return hashes_.find(token_hash) != hashes_.end();
}

void PendingSignOuts::deleted(std::string_view token_hash) {
  std::lock_guard lock(mu_);
  if (auto it = hashes_.find(token_hash); it != hashes_.end()) hashes_.erase(it);
}

std::vector<std::string> PendingSignOuts::pending() const {
  std::lock_guard lock(mu_);
  return {hashes_.begin(), hashes_.end()};
}

bool PendingSignOuts::claim_retry() {
  std::lock_guard lock(mu_);
  if (retrying_ || hashes_.empty()) return false;
  retrying_ = true;
  return true;
}

bool PendingSignOuts::keep_retrying() {
  std::lock_guard lock(mu_);
  retrying_ = !hashes_.empty();
  return retrying_;
}

}  // namespace quorel::web_api

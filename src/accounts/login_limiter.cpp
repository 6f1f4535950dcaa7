#include "accounts/login_limiter.hpp"

#include "accounts/users.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace quorel::accounts {

namespace {
// Entries looked at from the least recently used end on each call: enough to keep the table
// free of names that no longer count without walking it.
constexpr std::size_t kStaleSweep = 8;

std::size_t utf8_chars(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}
}  // namespace

std::string login_limiter_key(std::string_view name) {
  if (utf8_chars(name) <= kMaxUsernameChars) return std::string(name);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  std::string out = "sha256:";
  if (EVP_Digest(name.data(), name.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    // No digest: every over-long name shares one key, which still bounds the table.
    return out;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

LoginRateLimiter::LoginRateLimiter(std::size_t max_attempts, std::chrono::seconds window,
                                   std::shared_ptr<runtime::Clock> clock, std::size_t max_keys)
    : max_attempts_(max_attempts), window_(window), clock_(std::move(clock)), max_keys_(std::max<std::size_t>(max_keys, 1)) {}

LoginRateLimiter::Attempt::Attempt(Attempt&& other) noexcept
    : limiter_(std::exchange(other.limiter_, nullptr)), key_(std::move(other.key_)), entry_(other.entry_) {}

LoginRateLimiter::Attempt::~Attempt() {
  if (limiter_) limiter_->finish(*this, false, false);
}

void LoginRateLimiter::Attempt::failed() {
  if (auto* l = std::exchange(limiter_, nullptr)) l->finish(*this, true, false);
}

void LoginRateLimiter::Attempt::succeeded() {
  if (auto* l = std::exchange(limiter_, nullptr)) l->finish(*this, false, true);
}

bool LoginRateLimiter::prune(Entry& entry, std::chrono::steady_clock::time_point now) const {
  auto young = std::find_if(entry.failures.begin(), entry.failures.end(), [&](auto t) { return now - t < window_; });
  entry.failures.erase(entry.failures.begin(), young);
  return entry.failures.empty() && entry.in_flight == 0;
}

void LoginRateLimiter::erase(Map::iterator it) const {
  by_use_.erase(it->second.use);
  entries_.erase(it);
}

void LoginRateLimiter::touch(Map::iterator it) const { by_use_.splice(by_use_.end(), by_use_, it->second.use); }

void LoginRateLimiter::drop_stale(std::chrono::steady_clock::time_point now) const {
  for (std::size_t i = 0; i < kStaleSweep && !by_use_.empty(); ++i) {
    auto it = by_use_.front();
    if (!prune(it->second, now)) break;
    erase(it);
  }
}

std::optional<LoginRateLimiter::Attempt> LoginRateLimiter::begin(std::string_view name) const {
  std::string key = login_limiter_key(name);
  const auto now = clock_->steady_now();
  std::lock_guard lk(mu_);
  drop_stale(now);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    while (entries_.size() >= max_keys_) erase(by_use_.front());
    it = entries_.emplace(key, Entry{}).first;
    it->second.id = ++next_id_;
    it->second.use = by_use_.insert(by_use_.end(), it);
  } else {
    prune(it->second, now);
    touch(it);
  }
  Entry& entry = it->second;
  if (entry.failures.size() + entry.in_flight >= max_attempts_) return std::nullopt;
  ++entry.in_flight;
  return Attempt(this, std::move(key), entry.id);
}

void LoginRateLimiter::finish(const Attempt& attempt, bool failed, bool succeeded) const {
  const auto now = clock_->steady_now();
  std::lock_guard lk(mu_);
  auto it = entries_.find(attempt.key_);
  // Dropped meanwhile to keep the table within its cap: what this attempt counted went with it.
  if (it == entries_.end() || it->second.id != attempt.entry_) return;
  Entry& entry = it->second;
  if (entry.in_flight > 0) --entry.in_flight;
  if (succeeded) entry.failures.clear();
  if (failed) {
    entry.failures.push_back(now);
    touch(it);
  }
  if (prune(entry, now)) erase(it);
}

std::size_t LoginRateLimiter::key_count() const {
  std::lock_guard lk(mu_);
  return entries_.size();
}

std::size_t LoginRateLimiter::key_bytes() const {
  std::lock_guard lk(mu_);
  std::size_t n = 0;
  for (const auto& [key, entry] : entries_) n += key.size();
  return n;
}

}  // namespace quorel::accounts

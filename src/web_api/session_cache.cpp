#include "web_api/session_cache.hpp"

#include "accounts/users.hpp"

#include <algorithm>
#include <cstring>

namespace quorel::web_api {

std::optional<SessionDigest> session_digest_of_hash(std::string_view token_hash) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  SessionDigest out{};
  if (token_hash.size() != 2 * out.size()) return std::nullopt;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = nibble(token_hash[2 * i]), lo = nibble(token_hash[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::size_t SessionCache::DigestHash::operator()(const SessionDigest& d) const noexcept {
  std::size_t h = 0;
  std::memcpy(&h, d.data(), sizeof h);
  return h;
}

const SessionMoment& current_session_moment() {
  thread_local std::chrono::sys_seconds second{};
  thread_local SessionMoment moment;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (now != second || moment.now.text().empty()) {
    second = now;
    moment.now = util::UtcStamp(now);
    moment.day_later = util::UtcStamp(now + std::chrono::days(1));
  }
  return moment;
}

std::optional<SessionCache::Found> SessionCache::find(const SessionDigest& digest, const SessionMoment& moment,
                                                      std::chrono::steady_clock::time_point steady_now) {
  const std::uint64_t revocations = accounts::session_revocations();
  std::lock_guard lock(mu_);
  auto it = entries_.find(digest);
  if (it == entries_.end()) return std::nullopt;
  Entry& e = it->second;
  // The table's own test, on the same texts (stamps order as their texts): a row is valid while
  // expires_at > datetime('now').
  if (e.revocations != revocations || steady_now - e.read_at >= kRememberedSessionRecheck ||
      !(e.expires_at > moment.now)) {
    entries_.erase(it);
    return std::nullopt;
  }
  e.used_at = steady_now;
  Found found{e.session, false};
  // The renewal writes last_seen_at = now and expires_at = max(expires_at, a day later): nothing
  // when both already hold these.
  if (e.last_seen_at != moment.now || e.expires_at < moment.day_later) {
    e.last_seen_at = moment.now;
    e.expires_at = std::max(e.expires_at, moment.day_later);
    auto [r, added] = renewals_.try_emplace(it->first);
    r->second = Renewal{e.token_hash, moment.now, moment.day_later};
    if (!writer_running_) {
      writer_running_ = true;
      found.start_writer = true;
    }
  }
  return found;
}

void SessionCache::remember(std::string token_hash, Session session, util::UtcStamp last_seen_at, util::UtcStamp expires_at,
                            std::uint64_t revocations_before, std::chrono::steady_clock::time_point steady_now) {
  const auto digest = session_digest_of_hash(token_hash);
  if (!digest) return;
  std::lock_guard lock(mu_);
  if (capacity_ == 0) return;
  if (!entries_.contains(*digest) && entries_.size() >= capacity_) evict_one_locked();
  entries_.insert_or_assign(*digest, Entry{std::move(token_hash), std::move(session), std::move(last_seen_at),
                                           std::move(expires_at), revocations_before, steady_now, steady_now});
}

void SessionCache::forget(std::string_view token_hash) {
  const auto digest = session_digest_of_hash(token_hash);
  if (!digest) return;
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(*digest); it != entries_.end()) entries_.erase(it);
}

void SessionCache::forget_all() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

std::vector<SessionCache::Renewal> SessionCache::take_renewals() {
  std::lock_guard lock(mu_);
  std::vector<Renewal> out;
  if (renewals_.empty()) {
    writer_running_ = false;
    return out;
  }
  out.reserve(renewals_.size());
  for (auto& [hash, r] : renewals_) out.push_back(std::move(r));
  renewals_.clear();
  return out;
}

std::size_t SessionCache::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void SessionCache::evict_one_locked() {
  // The least recently used; a scan of a small map, only when it is full.
  auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                 [](const auto& a, const auto& b) { return a.second.used_at < b.second.used_at; });
  if (oldest != entries_.end()) entries_.erase(oldest);
}

}  // namespace quorel::web_api

// Slows down guessing of passwords: after `max_attempts` failed sign-ins of one user name within
// `window`, further attempts of that name are refused until the oldest failure ages out.
//
// An attempt is reserved when it is admitted and counts against the name until its outcome is
// known, so that however many sign-ins of one name arrive at once, at most `max_attempts`
// passwords of it are ever checked per window. The table keeps only what still counts (names
// whose failures have all aged out are dropped), stores names longer than any account name by
// digest only, and holds at most `max_keys` names, dropping the least recently used first.
#pragma once

#include "runtime/clock.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::accounts {

inline constexpr std::size_t kLoginMaxAttempts = 5;
inline constexpr std::chrono::seconds kLoginWindow{900};
inline constexpr std::size_t kLoginLimiterMaxKeys = 50'000;

class LoginRateLimiter {
 public:
  // One admitted sign-in of a name. Its end decides what it leaves behind: `failed` counts a
  // failure, `succeeded` clears the name's failures, and an attempt dropped without either (the
  // database could not answer) leaves nothing.
  class Attempt {
   public:
    Attempt(Attempt&& other) noexcept;
    Attempt& operator=(Attempt&&) = delete;
    Attempt(const Attempt&) = delete;
    ~Attempt();

    void failed();
    void succeeded();

   private:
    friend class LoginRateLimiter;
    Attempt(const LoginRateLimiter* limiter, std::string key, std::uint64_t entry)
        : limiter_(limiter), key_(std::move(key)), entry_(entry) {}
    const LoginRateLimiter* limiter_;
    std::string key_;
    std::uint64_t entry_;  // the entry it was admitted by: a name dropped and seen again is another
  };

  LoginRateLimiter(std::size_t max_attempts, std::chrono::seconds window,
                   std::shared_ptr<runtime::Clock> clock = runtime::system_clock(),
                   std::size_t max_keys = kLoginLimiterMaxKeys);
  LoginRateLimiter(const LoginRateLimiter&) = delete;
  LoginRateLimiter& operator=(const LoginRateLimiter&) = delete;

  // Admits an attempt of the (normalised) name when its failures younger than the window and
  // its attempts still under way are fewer than `max_attempts`; none when refused. The limiter
  // must outlive the attempt.
  std::optional<Attempt> begin(std::string_view name) const;

  std::size_t max_attempts() const { return max_attempts_; }
  std::chrono::seconds window() const { return window_; }
  // Names held now, and the bytes of their keys: what the table costs.
  std::size_t key_count() const;
  std::size_t key_bytes() const;

 private:
  struct Entry;
  using Map = std::map<std::string, Entry, std::less<>>;
  struct Entry {
    std::vector<std::chrono::steady_clock::time_point> failures;  // oldest first
    std::size_t in_flight = 0;
    std::uint64_t id = 0;
    std::list<Map::iterator>::iterator use;  // place in `by_use_`
  };

  void finish(const Attempt& attempt, bool failed, bool succeeded) const;
  // Drops the entry's failures that have aged out; true when nothing of it counts any more.
  bool prune(Entry& entry, std::chrono::steady_clock::time_point now) const;
  void erase(Map::iterator it) const;
  void touch(Map::iterator it) const;
  void drop_stale(std::chrono::steady_clock::time_point now) const;

  std::size_t max_attempts_;
  std::chrono::seconds window_;
  std::shared_ptr<runtime::Clock> clock_;
  std::size_t max_keys_;
  // Guards itself: the states that hold it are shared read-only.
  mutable std::mutex mu_;
  mutable Map entries_;
  mutable std::list<Map::iterator> by_use_;  // least recently used first
  mutable std::uint64_t next_id_ = 0;
};

// The key of a typed name: the normalised name itself, or for a name longer than any account
// name may be, a digest of it (a fixed 71 bytes), so the table never holds what a caller sent.
std::string login_limiter_key(std::string_view normalised_name);

}  // namespace quorel::accounts

// The browser sessions the web server has checked lately, held in memory by the token's SHA-256 as
// its 32 bytes (the table keeps the same digest as hexadecimal text), so that a
// signed-in request is answered without a database read. The table stays the record: a sign-in
// writes its row and then remembers it, a sign-out forgets it and deletes the row, and the
// renewal of a remembered session is applied here at once and written to the table behind the
// request, to a row that is still valid only (one that is not makes the writer forget the
// session). A remembered session is trusted only while no session has been revoked anywhere in the
// process since it was read (accounts::session_revocations), and for at most
// kRememberedSessionRecheck: after that it is read again, so that a change made to the table
// behind the program's back is seen too. Any thread may use it; every operation takes one short
// lock.
#pragma once

#include "util/calendar.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorel::web_api {

inline constexpr std::chrono::seconds kRememberedSessionRecheck{10};
inline constexpr std::size_t kSessionCacheCapacity = 1024;

// The SHA-256 of a session token: the key of a remembered session.
using SessionDigest = std::array<std::uint8_t, 32>;
// The digest that the table's text (64 hexadecimal digits, either case) writes; none for any other
// text.
std::optional<SessionDigest> session_digest_of_hash(std::string_view token_hash);

// The current second as the table's stamps: now and one day later, as SQLite's datetime('now')
// writes them (the same clock: the system's).
struct SessionMoment {
  util::UtcStamp now;
  util::UtcStamp day_later;
};
// Made once a second on each thread.
const SessionMoment& current_session_moment();

class SessionCache {
 public:
  // What a remembered session gives the check.
  struct Session {
    std::int64_t user_id = 0;
    std::optional<std::string> display_name;
  };
  // One renewal waiting to be written: the row's token hash and the stamps of its moment.
  struct Renewal {
    std::string token_hash;
    util::UtcStamp now;
    util::UtcStamp day_later;
  };
  struct Found {
    Session session;
    // This lookup queued a renewal while no write of renewals was under way: the caller starts
    // one (write_pending).
    bool start_writer = false;
  };

  explicit SessionCache(std::size_t capacity = kSessionCacheCapacity) : capacity_(capacity) {}

  // The session of that digest when it is remembered, still trusted and unexpired at the moment;
  // renewed here when the renewal would change its row (queued for the table). Forgotten when
  // no longer trusted or expired. The whole digest must match; nothing is allocated.
  std::optional<Found> find(const SessionDigest& digest, const SessionMoment& moment,
                            std::chrono::steady_clock::time_point steady_now);

  // Remembers a session as the table holds it under `token_hash` (its hexadecimal text), read (or
  // written) after the revocation count was `revocations_before`. Rows whose times are not texts,
  // and a hash that is no digest's text, are not remembered.
  void remember(std::string token_hash, Session session, util::UtcStamp last_seen_at, util::UtcStamp expires_at,
                std::uint64_t revocations_before, std::chrono::steady_clock::time_point steady_now);
  void forget(std::string_view token_hash);
  // Forgets every session, so each is read from the table again.
  void forget_all();

  // Hands out the renewals queued so far; when there are none, the writer's turn ends (the next
  // queued renewal asks for a new one).
  std::vector<Renewal> take_renewals();

  std::size_t size() const;

 private:
  struct Entry {
    std::string token_hash;  // the table's text of the digest, for the renewal
    Session session;
    util::UtcStamp last_seen_at;  // as the row holds it once the queued renewals are written
    util::UtcStamp expires_at;
    std::uint64_t revocations = 0;  // the count before the row was read
    std::chrono::steady_clock::time_point read_at;
    std::chrono::steady_clock::time_point used_at;
  };
  // A digest's first bytes are as evenly spread as any hash of them would be; equality still
  // compares all 32.
  struct DigestHash {
    std::size_t operator()(const SessionDigest& d) const noexcept;
  };
  void evict_one_locked();

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::unordered_map<SessionDigest, Entry, DigestHash> entries_;
  std::unordered_map<SessionDigest, Renewal, DigestHash> renewals_;
  bool writer_running_ = false;
};

}  // namespace quorel::web_api

// The session cache on its own: what it trusts, what it renews and queues for the table, and what
// it forgets. The requests over HTTP are in http_test.cpp.
#include "accounts/users.hpp"
#include "web_api/session_cache.hpp"

#include <gtest/gtest.h>

namespace quorel::web_api {
namespace {

using std::chrono::seconds;
using Steady = std::chrono::steady_clock;

const SessionMoment kMoment{"2026-03-02 10:00:00", "2026-03-03 10:00:00"};

struct Remembered {
  util::UtcStamp last_seen_at = kMoment.now;
  util::UtcStamp expires_at = "2026-03-03 10:00:00";
};

// The table's text of a token hash whose digits are all `c`, and its digest.
std::string hash(char c) { return std::string(64, c); }
SessionDigest digest(char c) { return session_digest_of_hash(hash(c)).value(); }

void remember(SessionCache& cache, const std::string& hash, Remembered r = {}, Steady::time_point at = {}) {
  cache.remember(hash, SessionCache::Session{7, "Ayşe"}, r.last_seen_at, r.expires_at,
                 accounts::session_revocations(), at);
}

TEST(SessionCache, TrustsASessionUntilItExpiresIsRevokedOrIsDue) {
  const Steady::time_point t0{};
  struct Case {
    const char* name;
    std::string expires_at;
    Steady::time_point asked_at;
    bool revoked_after_read;
    bool found;
  };
  const Case cases[] = {
      {"fresh", "2026-03-03 10:00:00", t0, false, true},
      {"expiring in a second", "2026-03-02 10:00:01", t0, false, true},
      {"expired this second", "2026-03-02 10:00:00", t0, false, false},  // valid while expires_at > now
      {"an expiry of a date only", "2999-01-01", t0, false, true},       // compared as the table does
      {"read again after the recheck", "2026-03-03 10:00:00", t0 + kRememberedSessionRecheck, false, false},
      {"just before the recheck", "2026-03-03 10:00:00", t0 + kRememberedSessionRecheck - seconds(1), false, true},
      {"a revocation since the read", "2026-03-03 10:00:00", t0, true, false},
  };
  for (const Case& c : cases) {
    SessionCache cache;
    remember(cache, hash('1'), {kMoment.now, c.expires_at}, t0);
    if (c.revoked_after_read) accounts::note_session_revocation();
    auto found = cache.find(digest('1'), kMoment, c.asked_at);
    EXPECT_EQ(found.has_value(), c.found) << c.name;
    if (found) {
      EXPECT_EQ(found->session.user_id, 7) << c.name;
      EXPECT_EQ(found->session.display_name, "Ayşe") << c.name;
    } else {
      EXPECT_EQ(cache.size(), 0u) << c.name << ": an untrusted session is forgotten";
    }
  }
}

// A read that began before a revocation may have seen the revoked row: remembering it then would
// keep a revoked session alive.
TEST(SessionCache, AReadFromBeforeARevocationIsNotTrusted) {
  SessionCache cache;
  const auto before = accounts::session_revocations();
  accounts::note_session_revocation();  // committed while the read ran
  cache.remember(hash('1'), SessionCache::Session{7, std::nullopt}, kMoment.now, kMoment.day_later, before, {});
  EXPECT_FALSE(cache.find(digest('1'), kMoment, {}));
}

TEST(SessionCache, RenewsInMemoryAndQueuesOneWriteASecond) {
  SessionCache cache;
  // Renewed already this second, with an expiry a day away: nothing to write.
  remember(cache, hash('a'), {kMoment.now, kMoment.day_later});
  auto found = cache.find(digest('a'), kMoment, {});
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->start_writer);
  EXPECT_TRUE(cache.take_renewals().empty());

  // Last seen an hour ago, expiring in two hours: renewed to the moment's texts, and the first
  // renewal waiting asks for a writer; the next ones join it.
  remember(cache, hash('b'), {"2026-03-02 09:00:00", "2026-03-02 12:00:00"});
  remember(cache, hash('c'), {"2026-03-02 09:00:00", "2999-01-01 00:00:00"});
  found = cache.find(digest('b'), kMoment, {});
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->start_writer);
  EXPECT_FALSE(cache.find(digest('c'), kMoment, {})->start_writer);
  EXPECT_FALSE(cache.find(digest('b'), kMoment, {})->start_writer);  // the same second: nothing new
  auto renewals = cache.take_renewals();
  ASSERT_EQ(renewals.size(), 2u);
  for (const auto& r : renewals) {
    EXPECT_TRUE(r.token_hash == hash('b') || r.token_hash == hash('c'));
    EXPECT_EQ(r.now, kMoment.now);
    EXPECT_EQ(r.day_later, kMoment.day_later);
  }
  // The writer's turn ends when it finds nothing; a renewal of a later second asks again.
  EXPECT_TRUE(cache.take_renewals().empty());
  const SessionMoment later{"2026-03-02 10:00:01", "2026-03-03 10:00:01"};
  EXPECT_TRUE(cache.find(digest('b'), later, {})->start_writer);
  // The renewed expiry is kept in memory: a day from the renewal, not the two hours of the row.
  const SessionMoment next_day{"2026-03-03 09:00:00", "2026-03-04 09:00:00"};
  EXPECT_TRUE(cache.find(digest('b'), next_day, {}));
}

TEST(SessionCache, ForgetsTheLeastRecentlyUsedWhenFull) {
  SessionCache cache(2);
  const Steady::time_point t0{};
  remember(cache, hash('a'), {}, t0);
  remember(cache, hash('b'), {}, t0 + seconds(1));
  ASSERT_TRUE(cache.find(digest('a'), kMoment, t0 + seconds(2)));  // "b" is now the least recently used
  remember(cache, hash('c'), {}, t0 + seconds(3));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_TRUE(cache.find(digest('a'), kMoment, t0 + seconds(4)));
  EXPECT_FALSE(cache.find(digest('b'), kMoment, t0 + seconds(4)));
  EXPECT_TRUE(cache.find(digest('c'), kMoment, t0 + seconds(4)));
  cache.forget(hash('a'));
  EXPECT_FALSE(cache.find(digest('a'), kMoment, t0 + seconds(4)));
  cache.forget_all();
  EXPECT_EQ(cache.size(), 0u);
}

// Sessions are found by their digest's bytes, hashed by its first ones: a digest that shares
// those (or any other part) with a remembered one is not that session.
TEST(SessionCache, FindsOnlyTheWholeDigest) {
  SessionCache cache;
  const std::string remembered = "0123456789abcdef" + std::string(48, '0');
  remember(cache, remembered);
  const SessionDigest own = session_digest_of_hash(remembered).value();
  ASSERT_TRUE(cache.find(own, kMoment, {}));
  for (std::size_t byte : {0u, 7u, 8u, 16u, 31u}) {
    SessionDigest other = own;
    other[byte] ^= 0x01;
    EXPECT_FALSE(cache.find(other, kMoment, {})) << "byte " << byte;
  }
  EXPECT_EQ(cache.size(), 1u);
  // The table's text in either case names the same digest; any other text names none and is not
  // remembered.
  EXPECT_EQ(session_digest_of_hash("0123456789ABCDEF" + std::string(48, '0')), own);
  for (const std::string& bad : {std::string(63, '0'), std::string(65, '0'), std::string(63, '0') + "g", std::string()}) {
    EXPECT_FALSE(session_digest_of_hash(bad)) << bad;
    remember(cache, bad);
    cache.forget(bad);
  }
  EXPECT_EQ(cache.size(), 1u);
  cache.forget("0123456789ABCDEF" + std::string(48, '0'));
  EXPECT_FALSE(cache.find(own, kMoment, {}));
}

}  // namespace
}  // namespace quorel::web_api

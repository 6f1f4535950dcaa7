// Shared helpers of the tests that need a database: an open or migrated pool, and records to store.
#pragma once

#include "db/activity.hpp"
#include "db/pool.hpp"
#include "db/queries/catalog.hpp"
#include "db/queries/people.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::test {

// A raw 256-bit key in SQLCipher's x'…' form: the database is encrypted as with a passphrase, but
// opening a connection skips the 256,000 rounds of PBKDF2 that derive the key from a passphrase,
// which were most of the test run's time. The product's passphrase keys are opened by the start-up
// tests and the script tests.
inline const std::string kTestDbKey = "x'" + std::string(64, 'a') + "'";

inline std::shared_ptr<db::Pool> open_test_pool(const std::filesystem::path& path, db::PoolLimits limits = {}) {
  auto pool = db::Pool::open(db::sqlite_connect_options(path, kTestDbKey), limits);
  if (!pool) throw std::runtime_error("open pool: " + pool.error());
  return *pool;
}

template <class T>
T value_or_fail(db::Result<T> r) {
  if (!r) throw std::runtime_error(r.error());
  return std::move(*r);
}

// A new database at `path` with every migration applied; throws with the migration's error.
std::shared_ptr<db::Pool> open_migrated_pool(const std::filesystem::path& path, db::PoolLimits limits = {});

// A statement on a connection of `pool` that must succeed, and one value it reads.
template <class... A>
void exec_on(db::Pool& pool, std::string_view sql, const A&... args) {
  auto c = value_or_fail(pool.acquire());
  auto r = c->execute(sql, args...);
  ASSERT_TRUE(r) << sql << ": " << r.error();
}
template <class T, class... A>
std::optional<T> value_on(db::Pool& pool, std::string_view sql, const A&... args) {
  auto c = value_or_fail(pool.acquire());
  return value_or_fail(c->template query_value<T>(sql, args...));
}

// The lesson kinds every new database starts with.
inline void seed_lesson_kinds(db::Pool& pool) {
  auto c = value_or_fail(pool.acquire());
  ASSERT_TRUE(db::seed_builtin_lesson_kinds(*c));
}

// A migrated database in a folder of its own, with its pool (of `pool_limits()`), and statements
// run on it that must succeed.
class MigratedPoolTest : public ::testing::Test {
 public:
  void SetUp() override { pool = open_migrated_pool(dir_ / "quorel.db", pool_limits()); }

  template <class... A>
  void run(std::string_view sql, const A&... args) {
    auto conn = value_or_fail(pool->acquire());
    auto r = conn->execute(sql, args...);
    ASSERT_TRUE(r) << r.error() << "\n" << sql;
  }
  template <class T, class... A>
  std::optional<T> value(std::string_view sql, const A&... args) {
    auto conn = value_or_fail(pool->acquire());
    return value_or_fail(conn->template query_value<T>(sql, args...));
  }

  TempDir dir_;
  std::shared_ptr<db::Pool> pool;

 protected:
  virtual db::PoolLimits pool_limits() const {
    db::PoolLimits limits;
    limits.max_connections = 4;
    return limits;
  }
};

// A plan from `start` to `end` (instants as stored) of the educator and lesson kind, with its
// students, on `c`; its id. Throws with the database's error.
inline std::int64_t insert_plan(db::Connection& c, const std::string& start, const std::string& end,
                                const std::optional<std::string>& educator, std::int64_t kind,
                                const std::vector<std::string>& students) {
  auto r = c.execute("INSERT INTO plans (start_at, end_at, educator_zuv_uuid, lesson_kind_id) VALUES (?1, ?2, ?3, ?4)",
                     start, end, educator, kind);
  if (!r) throw std::runtime_error(r.error());
  const auto id = c.last_insert_rowid();
  for (const auto& s : students) {
    auto st = c.execute("INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (?1, ?2)", id, s);
    if (!st) throw std::runtime_error(st.error());
  }
  return id;
}

// A person of the Zuv server (individual type 1).
db::Individual person_record(const std::string& uuid, const std::string& name);
// An activity at `time`, created and updated then too.
db::Activity activity_record(const std::string& uuid, const std::string& person, const std::string& time,
                             bool manual = false);

}  // namespace quorel::test

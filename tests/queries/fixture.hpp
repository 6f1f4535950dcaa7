// A fresh migrated database in a temporary folder, with helpers that write the rows the query
// tests need.
#pragma once

#include "db/connection.hpp"
#include "support/db.hpp"
#include "db/migrations/runner.hpp"
#include "db/pool.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <stdexcept>
#include <optional>
#include <string>

namespace quorel::test {

// The value of any expected; throws (failing the test) on its error.
template <class T, class E>
T must(std::expected<T, E> r) {
  if (!r) throw std::runtime_error("unexpected error");
  return std::move(*r);
}

class QueryDb : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = open_migrated_pool(dir_ / "quorel.db", limits());
  }
  virtual db::PoolLimits limits() { return {}; }

  db::Pool& pool() { return *pool_; }
  db::PooledConnection conn() { return value_or_fail(pool_->acquire()); }

  // Runs one statement on a pooled connection; fails the test on error.
  template <class... A>
  void exec(std::string_view sql, const A&... args) {
    auto c = conn();
    auto r = c->execute(sql, args...);
    ASSERT_TRUE(r) << sql << ": " << r.error();
  }

  // type: 1 student, 2 educator.
  void person(const std::string& uuid, const std::string& full_name, std::optional<int> type = 1,
              std::optional<std::string> tc = std::nullopt) {
    exec("INSERT INTO individuals (uuid, full_name, individual_type, identity_number_plain) VALUES (?1, ?2, ?3, ?4)",
         uuid, full_name, type, tc);
  }

  std::int64_t plan(const std::string& start, std::optional<std::string> educator, std::int64_t kind = 1,
                    std::optional<std::string> educator_tc = std::nullopt) {
    auto c = conn();
    auto r = c->execute(
        "INSERT INTO plans (start_at, end_at, educator_zuv_uuid, educator_identity_number, lesson_kind_id) "
        "VALUES (?1, ?1, ?2, ?3, ?4)",
        start, educator, educator_tc, kind);
    if (!r) throw std::runtime_error(r.error());
    return c->last_insert_rowid();
  }

  void student(std::int64_t plan_id, std::optional<std::string> uuid, std::optional<std::string> tc = std::nullopt) {
    exec("INSERT INTO plan_students (plan_id, student_zuv_uuid, student_identity_number) VALUES (?1, ?2, ?3)",
         plan_id, uuid, tc);
  }

  // Accounts made by the cases of this fixture get cheap hashes (see ScopedPasswordRounds).
  ScopedPasswordRounds cheap_hashes_;
  TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace quorel::test

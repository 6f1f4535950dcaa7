// A fresh migrated database in a temporary folder, with helpers to fill it.
#pragma once

#include "db/connection.hpp"
#include "db/queries/error.hpp"
#include "db/migrations/runner.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

namespace quorel::test {

template <class T>
T ok(std::expected<T, db::DbError> r) {
  if (!r) throw std::runtime_error(r.error().to_string());
  return std::move(*r);
}

class QueriesDb : public ::testing::Test {
 protected:
  void SetUp() override {
    db::PoolLimits limits;
    limits.max_connections = 2;
    limits.acquire_timeout = std::chrono::milliseconds(200);
    pool_ = open_migrated_pool(dir_ / "quorel.db", limits);
    conn_.emplace(value_or_fail(pool_->acquire()));
  }

  db::Connection& c() { return **conn_; }

  void exec(std::string_view sql) {
    auto r = c().execute_batch(sql);
    ASSERT_TRUE(r) << r.error() << "\n" << sql;
  }
  template <class... A>
  void run(std::string_view sql, const A&... args) {
    auto r = c().execute(sql, args...);
    ASSERT_TRUE(r) << r.error() << "\n" << sql;
  }
  std::int64_t scalar(std::string_view sql) { return value_or_fail(c().query_value<std::int64_t>(sql)).value_or(-1); }

  void person(const std::string& uuid, const std::string& full_name, std::optional<int> type = 1,
              const std::string& source = "zuv") {
    run("INSERT INTO individuals (uuid, full_name, individual_type, source) VALUES (?1, ?2, ?3, ?4)", uuid, full_name,
        type, source);
  }
  void activity(const std::string& uuid, const std::string& person, const std::string& type, const std::string& time,
                int manual = 0) {
    run("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, is_matched_manually, "
        "server_created_at, server_updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?4, ?4)",
        uuid, person, type, time, manual);
  }
  // An activity whose person has no row (foreign keys off for the insert).
  void orphan_activity(const std::string& uuid, const std::string& person, const std::string& time) {
    exec("PRAGMA foreign_keys = OFF");
    activity(uuid, person, "entry", time);
    exec("PRAGMA foreign_keys = ON");
  }

  // Every prepared statement run on the fixture's connection, as written.
  std::vector<std::string> trace_statements(const std::function<void()>& body) {
    std::vector<std::string> out;
    sqlite3_trace_v2(
        c().handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void* stmt, void*) -> int {
          const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
          static_cast<std::vector<std::string>*>(ctx)->push_back(sql ? sql : "");
          return 0;
        },
        &out);
    body();
    sqlite3_trace_v2(c().handle(), 0, nullptr, nullptr);
    return out;
  }

  TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
  std::optional<db::PooledConnection> conn_;
};

}  // namespace quorel::test

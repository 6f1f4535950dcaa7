#include "db/migrations/runner.hpp"
#include "db/pool.hpp"
#include "support/db.hpp"
#include "log_capture.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

using namespace quorel;
using namespace quorel::db::migrations;
using V = std::vector<std::int64_t>;

namespace {

db::Connection memory_db() { return test::value_or_fail(db::Connection::open(db::in_memory_options())); }

std::int64_t scalar(db::Connection& c, std::string_view sql) {
  return test::value_or_fail(c.query_value<std::int64_t>(sql)).value_or(-1);
}

const std::vector<MigrationEntry> kSmall = {
    {"one", "CREATE TABLE a(x INTEGER PRIMARY KEY);", 1},
    {"two", "CREATE TABLE b(x INTEGER);", 2},
    {"three", "CREATE TABLE c(x INTEGER);", 3},
    {"four", "CREATE TABLE d(x INTEGER);", 4},
};

// Records versions as if applied earlier, with their catalog checksums.
void stamp(db::Connection& c, const std::vector<MigrationEntry>& catalog, std::vector<std::int64_t> versions) {
  ASSERT_TRUE(ensure_schema_migrations_table(c));
  for (auto v : versions) {
    std::string sql = "-- none";
    for (const auto& e : catalog)
      if (e.version == v) sql = std::string(e.sql);
    ASSERT_TRUE(c.execute_batch(sql));
    ASSERT_TRUE(c.execute("INSERT INTO schema_migrations (version, description, checksum) VALUES (?1, 'x', ?2)", v,
                          migration_checksum(sql)));
  }
}

}  // namespace

TEST(MigrationRunner, FreshFileGetsEveryVersionThenNothing) {
  test::TempDir dir;
  auto pool = test::open_test_pool(dir / "quorel.db");
  auto conn = test::value_or_fail(pool->acquire());
  auto first = run_migrations(*conn, all());
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->applied, (V{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(first->skipped.empty() && first->checksum_mismatches.empty() && first->unknown_versions.empty() &&
              first->out_of_order.empty());

  std::vector<std::tuple<std::int64_t, std::string, std::string, std::int64_t>> rows;
  ASSERT_TRUE(conn->for_each("SELECT version, description, checksum, duration_ms FROM schema_migrations ORDER BY version",
                             [&](const db::Statement& s) {
                               rows.emplace_back(s.get<std::int64_t>(0), s.get<std::string>(1), s.get<std::string>(2),
                                                 s.get<std::int64_t>(3));
                             }));
  ASSERT_EQ(rows.size(), all().size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(std::get<0>(rows[i]), all()[i].version);
    EXPECT_EQ(std::get<1>(rows[i]), all()[i].description);
    EXPECT_EQ(std::get<2>(rows[i]), migration_checksum(all()[i].sql));
    EXPECT_GE(std::get<3>(rows[i]), 0);
  }
  EXPECT_EQ(scalar(*conn, "PRAGMA foreign_keys"), 1);

  test::LogCapture logs;
  auto second = run_migrations(*conn, all());
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->applied.empty());
  EXPECT_EQ(second->skipped, (V{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(logs.count("WARN"), 0u);
}

TEST(MigrationRunner, GapsAreFilledInCatalogOrderAndMarkedOutOfOrder) {
  auto c = memory_db();
  stamp(c, kSmall, {1, 2, 4});
  test::LogCapture logs;
  auto r = run_migrations(c, kSmall);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->applied, (V{3}));
  EXPECT_EQ(r->out_of_order, (V{3}));
  EXPECT_EQ(r->skipped, (V{1, 2, 4}));
  EXPECT_EQ(logs.count("applying a migration below the highest applied version"), 1u);
  EXPECT_EQ(logs.count("applied_max=4"), 1u);
}

TEST(MigrationRunner, UnknownVersionsAndEditedScriptsAreOnlyReported) {
  auto c = memory_db();
  stamp(c, kSmall, {1, 2});
  ASSERT_TRUE(c.execute("UPDATE schema_migrations SET checksum = 'old' WHERE version = 2"));
  ASSERT_TRUE(c.execute("INSERT INTO schema_migrations (version, description, checksum) VALUES (7, 'future', 'f')"));
  test::LogCapture logs;
  auto r = run_migrations(c, kSmall);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->applied, (V{3, 4}));
  EXPECT_EQ(r->skipped, (V{1, 2}));
  EXPECT_EQ(r->checksum_mismatches, (V{2}));
  EXPECT_EQ(r->unknown_versions, (V{7}));
  EXPECT_EQ(r->out_of_order, (V{3, 4}));
  EXPECT_EQ(logs.count("a released migration was edited"), 1u);
  EXPECT_EQ(logs.count("versions=[2]"), 1u);
  EXPECT_EQ(logs.count("known_max=4"), 1u);
  // The stored rows are left as they were.
  EXPECT_EQ(test::value_or_fail(c.query_value<std::string>("SELECT checksum FROM schema_migrations WHERE version = 2")),
            std::optional<std::string>("old"));
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM schema_migrations WHERE version = 7"), 1);
}

TEST(MigrationRunner, FailingScriptRollsBackItselfAndStopsTheRun) {
  auto c = memory_db();
  std::vector<MigrationEntry> catalog = {
      {"one", "CREATE TABLE a(x INTEGER);", 1},
      {"broken", "CREATE TABLE half(x INTEGER); INSERT INTO nowhere VALUES (1);", 2},
      {"three", "CREATE TABLE c(x INTEGER);", 3},
  };
  ASSERT_TRUE(c.execute_batch("PRAGMA foreign_keys = OFF"));
  auto r = run_migrations(c, catalog);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "migration 2 (broken) failed: no such table: nowhere");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM sqlite_master WHERE name = 'half'"), 0);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM sqlite_master WHERE name IN ('a', 'c')"), 1);
  EXPECT_EQ(scalar(c, "SELECT group_concat(version) FROM schema_migrations"), 1);
  EXPECT_EQ(scalar(c, "PRAGMA foreign_keys"), 0);  // as it was before the run
  EXPECT_TRUE(c.autocommit());
}

TEST(MigrationRunner, ForeignKeyViolationsAddedByAVersionRollItBack) {
  auto c = memory_db();
  std::vector<MigrationEntry> catalog = {
      {"tables", "CREATE TABLE p(id INTEGER PRIMARY KEY); CREATE TABLE ch(p_id INTEGER REFERENCES p(id));", 1},
      {"orphan", "INSERT INTO ch VALUES (42);", 2},
  };
  auto r = run_migrations(c, catalog);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "migration 2 introduced 1 foreign key violation(s); rolled back");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM ch"), 0);
  EXPECT_EQ(scalar(c, "SELECT max(version) FROM schema_migrations"), 1);
  EXPECT_EQ(scalar(c, "PRAGMA foreign_keys"), 1);

  // Violations that were there before and do not grow do not stop a version.
  ASSERT_TRUE(c.execute_batch("PRAGMA foreign_keys = OFF; INSERT INTO ch VALUES (7), (8); PRAGMA foreign_keys = ON"));
  catalog[1] = {"harmless", "CREATE TABLE other(x);", 2};
  auto ok = run_migrations(c, catalog);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->applied, (V{2}));
}

TEST(MigrationRunner, BookkeepingErrorText) {
  auto c = memory_db();
  ASSERT_TRUE(c.execute_batch("CREATE VIEW schema_migrations AS SELECT 1 AS version"));
  auto r = run_migrations(c, kSmall);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("schema_migrations bookkeeping failed: ")) << r.error().text();
}

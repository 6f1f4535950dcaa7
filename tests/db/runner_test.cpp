#include "db/migrations/runner.hpp"
#include "db/pool.hpp"
#include "db/recompute_owed.hpp"
#include "db/stored_time.hpp"
#include "support/db.hpp"
#include "log_capture.hpp"
#include "support/test_support.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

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
  EXPECT_EQ(first->applied, (V{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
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
  EXPECT_EQ(second->skipped, (V{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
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

// An entry whose work a later pending one undoes is recorded without running, under its own
// checksum; with the later one applied already or not in the catalog, it runs.
TEST(MigrationRunner, AnEntryALaterPendingOneUndoesIsRecordedWithoutRunning) {
  std::vector<MigrationEntry> catalog = {
      {"one", "CREATE TABLE a(x INTEGER PRIMARY KEY);", 1},
      {"two", "INSERT INTO nowhere VALUES (1);", 2, nullptr, false, 3},
      {"three", "CREATE INDEX j ON a(x);", 3},
  };
  auto c = memory_db();
  auto r = run_migrations(c, catalog);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->applied, (V{1, 2, 3}));
  EXPECT_EQ(test::value_or_fail(c.query_value<std::string>("SELECT checksum FROM schema_migrations WHERE version = 2")),
            migration_checksum(catalog[1].sql));
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM sqlite_master WHERE name = 'j'"), 1);

  auto alone = memory_db();
  auto failed = run_migrations(alone, {catalog[0], catalog[1]});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("migration 2 (two) failed: ")) << failed.error().text();
  auto later = memory_db();
  stamp(later, catalog, {1, 3});
  EXPECT_FALSE(run_migrations(later, catalog));
}

TEST(MigrationRunner, BookkeepingErrorText) {
  auto c = memory_db();
  ASSERT_TRUE(c.execute_batch("CREATE VIEW schema_migrations AS SELECT 1 AS version"));
  auto r = run_migrations(c, kSmall);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("schema_migrations bookkeeping failed: ")) << r.error().text();
}

// Activity times and computed lesson times of an older file: every one at another offset becomes
// the same instant at +03:00, as the program now writes them on arrival, and nothing else changes.
TEST(MigrationRunner, StoredTimesAreWrittenAtTheLocalOffsetOnce) {
  test::TempDir dir;
  auto pool = test::open_test_pool(dir / "quorel.db");
  auto conn = test::value_or_fail(pool->acquire());
  const std::vector<MigrationEntry> before(all().begin(), all().begin() + 7);
  ASSERT_TRUE(run_migrations(*conn, before));
  const std::vector<MigrationEntry> through_conversion(all().begin(), all().begin() + 8);
  struct Case {
    const char* stored;
    const char* converted;
  };
  const std::vector<Case> cases = {
      {"2026-12-19T08:55:00Z", "2026-12-19T11:55:00+03:00"},
      {"2026-12-19T09:20:00+00:00", "2026-12-19T12:20:00+03:00"},
      {"2026-12-19T21:30:00Z", "2026-12-20T00:30:00+03:00"},           // the day moves with it
      {"2026-12-31T22:00:00-01:00", "2027-01-01T02:00:00+03:00"},
      {"2026-12-19T08:55:00+23:59", "2026-12-18T11:56:00+03:00"},
      {"2026-12-19 08:55:00.5z", "2026-12-19T11:55:00.500+03:00"},      // the program's fraction form
      {"2026-12-19t08:55:00.123456789123-05:30", "2026-12-19T17:25:00.123456789+03:00"},
      {"2026-12-19T08:55:00.000Z", "2026-12-19T11:55:00+03:00"},
      {"2026-12-19T08:55:00.1200Z", "2026-12-19T11:55:00.120+03:00"},
      {"2026-12-19T08:55:60Z", "2026-12-19T11:55:59+03:00"},           // a leap second reads as :59
      {"2026-12-19T11:55:00+03:00", "2026-12-19T11:55:00+03:00"},
      {"2026-12-19t11:55:00.5+03:00", "2026-12-19t11:55:00.5+03:00"},   // already local: left as written
      // Not RFC 3339 date-times: left as they are.
      {"2026-02-30T08:55:00Z", "2026-02-30T08:55:00Z"},
      {"2026-12-19T08:55:00", "2026-12-19T08:55:00"},
      {"2026-12-19T08:55:00+24:00", "2026-12-19T08:55:00+24:00"},
      {"2026-12-19T08:55:00.Z", "2026-12-19T08:55:00.Z"},
      {"2026-12-19T08:55:00.12a+01:00", "2026-12-19T08:55:00.12a+01:00"},
      {"bozuk", "bozuk"},
  };
  ASSERT_TRUE(conn->execute("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('p', 'P', 1)"));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(conn->execute("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, "
                              "server_created_at, server_updated_at) VALUES (?1, 'p', 'entry', ?2, ?2, ?2)",
                              "a" + std::to_string(i), std::string(cases[i].stored)));
    ASSERT_TRUE(conn->execute("INSERT INTO plans (start_at, end_at, actual_start_at, actual_end_at, expected_start_at, "
                              "expected_end_at) VALUES (?1, ?1, ?1, ?1, ?1, ?1)",
                              std::string(cases[i].stored)));
  }
  auto r = run_migrations(*conn, through_conversion);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->applied, (V{8}));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // The program's own conversion of an arriving time gives the same text.
    EXPECT_EQ(util::at_local_offset(c.stored), c.converted) << c.stored;
    auto activity = test::value_or_fail(
        conn->query_value<std::string>("SELECT activity_time || '|' || server_created_at FROM activities WHERE uuid = ?1",
                                       "a" + std::to_string(i)));
    EXPECT_EQ(activity, std::string(c.converted) + "|" + c.stored) << "server stamps stay as sent";
    auto plan = test::value_or_fail(conn->query_value<std::string>(
        "SELECT start_at || '|' || actual_start_at || '|' || actual_end_at || '|' || expected_start_at || '|' || "
        "expected_end_at FROM plans WHERE id = ?1",
        static_cast<std::int64_t>(i + 1)));
    const std::string to(c.converted);
    EXPECT_EQ(plan, std::string(c.stored) + "|" + to + "|" + to + "|" + to + "|" + to) << c.stored;
  }
  EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM sqlite_temp_master"), 0);
}

// The activity and lesson times of a file written before the one stored form: each that reads
// becomes the text the program's doors now store (db::stored_time_text), a time without an offset
// read as the institution's clock time, a fraction's zeros past its 3, 6 or 9 digits dropped; a
// text in the form already, or one that does not read, stays; the server's stamps stay as sent.
// The catalog's batches and the released script alone leave the same texts, so the script, which
// the batches stand in for, would find nothing to change after them. Run again, it changes nothing.
TEST(MigrationRunner, StoredTimesAreRewrittenInTheOneFormOnce) {
  const std::vector<std::string> texts = {
      "2026-12-30T09:00:00+03:00",           "2026-12-30 09:00:00+03:00",
      "2026-12-30t12:00:00+03:00",           "2026-12-30T12:00:00",
      "2026-12-30 12:00:00.5",               "2026-12-30T12:00:00.123456789123",
      "2026-12-30T12:00:00.000+03:00",       "2026-12-30T12:00:00.5+03:00",
      "2026-12-30T12:00:00.250+03:00",       "2026-12-30T23:59:60+03:00",
      "2026-12-30T12:00:00.000000+03:00",    "2026-12-30T12:00:00.100000+03:00",
      "2026-12-30T12:00:00.500000000+03:00", "2026-12-30T12:00:00.120000+03:00",
      "2026-12-30T12:00:00.000000000+03:00", "2026-12-30T12:00:00.123456+03:00",
      "2026-12-30T12:00:00.123456789+03:00", "2026-12-30T12:00:00.12a+03:00",
      "2026-12-30T09:00:00Z",                "2026-12-30t09:00:00-01:30",
      "2026-12-30T09:00",                    "2026-12-30T09:00:00.",
      "2026-12-30T09:00:00+0300",            "2026-02-30T09:00:00",
      "2026-12-30T24:00:00",                 "2026-12-30T09:00:00+03:00 sabah",
      "1500-01-01T09:00:00",                 "bozuk",
  };
  // Through migration 8, the texts in every time column, then the rest: as the catalog runs it,
  // with migration 9's script alone, or only the batches (what the script would then find).
  enum class Way { catalog, script_alone, batches_only };
  auto migrated = [&](const test::TempDir& dir, Way way) {
    auto pool = test::open_test_pool(dir / "quorel.db");
    auto conn = test::value_or_fail(pool->acquire());
    const std::vector<MigrationEntry> before(all().begin(), all().begin() + 8);
    EXPECT_TRUE(run_migrations(*conn, before));
    EXPECT_TRUE(conn->execute("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('p', 'P', 1)"));
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_TRUE(conn->execute("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, "
                                "server_created_at, server_updated_at) VALUES (?1, 'p', 'entry', ?2, ?2, ?2)",
                                "a" + std::to_string(i), texts[i]));
      EXPECT_TRUE(conn->execute("INSERT INTO plans (start_at, end_at, actual_start_at, actual_end_at, "
                                "expected_start_at, expected_end_at) VALUES (?1, ?1, ?1, ?1, ?1, ?1)",
                                texts[i]));
      EXPECT_TRUE(conn->execute("INSERT INTO external_plan_links (provider, external_plan_id, zuv_plan_id, "
                                "planned_start, planned_end) VALUES ('lila', ?1, NULL, ?2, ?2)",
                                "x" + std::to_string(i), texts[i]));
    }
    if (way == Way::batches_only) {
      auto r = db::rewrite_times_in_one_form(*conn);
      EXPECT_TRUE(r) << r.error();
      return pool;
    }
    auto catalog = all();
    if (way == Way::script_alone)
      for (auto& e : catalog) e.prepare = nullptr;
    auto r = run_migrations(*conn, catalog);
    EXPECT_TRUE(r) << r.error().text();
    if (r) EXPECT_EQ(r->applied, (V{9, 10, 11}));
    EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM sqlite_temp_master"), 0);
    return pool;
  };
  const test::TempDir batched_dir, script_dir, left_dir;
  auto batched_pool = migrated(batched_dir, Way::catalog);
  auto script_pool = migrated(script_dir, Way::script_alone);
  auto batched = test::value_or_fail(batched_pool->acquire());
  auto script = test::value_or_fail(script_pool->acquire());
  for (auto* conn : {&batched, &script}) {
    SCOPED_TRACE(conn == &batched ? "batches" : "script alone");
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string to = db::stored_time_text(texts[i]);
      auto activity = test::value_or_fail((*conn)->query_value<std::string>(
          "SELECT activity_time || '|' || server_created_at FROM activities WHERE uuid = ?1", "a" + std::to_string(i)));
      EXPECT_EQ(activity, to + "|" + texts[i]) << texts[i];
      auto plan = test::value_or_fail((*conn)->query_value<std::string>(
          "SELECT start_at || '|' || end_at || '|' || actual_start_at || '|' || actual_end_at || '|' || "
          "expected_start_at || '|' || expected_end_at FROM plans WHERE id = ?1",
          static_cast<std::int64_t>(i + 1)));
      EXPECT_EQ(plan, to + "|" + to + "|" + to + "|" + to + "|" + to + "|" + to) << texts[i];
      auto link = test::value_or_fail((*conn)->query_value<std::string>(
          "SELECT planned_start || '|' || planned_end FROM external_plan_links WHERE external_plan_id = ?1",
          "x" + std::to_string(i)));
      EXPECT_EQ(link, to + "|" + to) << texts[i];
    }
    EXPECT_EQ(test::value_or_fail((*conn)->query_value<std::string>(
                  "SELECT checksum FROM schema_migrations WHERE version = 9")),
              migration_checksum(all()[8].sql));
  }
  EXPECT_EQ(test::value_or_fail(batched->query_value<std::string>("SELECT activity_time FROM activities WHERE uuid = 'a10'")),
            "2026-12-30T12:00:00+03:00");
  EXPECT_EQ(test::value_or_fail(batched->query_value<std::string>("SELECT activity_time FROM activities WHERE uuid = 'a12'")),
            "2026-12-30T12:00:00.500+03:00");

  // The script over what the batches alone leave changes no row, nor over its own output.
  auto left_pool = migrated(left_dir, Way::batches_only);
  for (auto* conn : {&script, &batched}) {
    ASSERT_TRUE((*conn)->execute("CREATE TEMP TABLE seen AS SELECT uuid, activity_time FROM activities"));
    ASSERT_TRUE((*conn)->execute_batch(std::string(all()[8].sql)));
    EXPECT_EQ(scalar(**conn, "SELECT count(*) FROM (SELECT uuid, activity_time FROM activities EXCEPT "
                             "SELECT uuid, activity_time FROM temp.seen)"),
              0);
  }
  auto left = test::value_or_fail(left_pool->acquire());
  ASSERT_TRUE(left->execute_batch("CREATE TEMP TABLE seen AS SELECT 'a' || rowid AS k, activity_time AS t FROM "
                                  "activities UNION ALL SELECT 'p' || rowid || start_at, expected_end_at FROM plans"));
  ASSERT_TRUE(left->execute_batch(std::string(all()[8].sql)));
  EXPECT_EQ(scalar(*left, "SELECT count(*) FROM (SELECT 'a' || rowid, activity_time FROM activities UNION ALL "
                          "SELECT 'p' || rowid || start_at, expected_end_at FROM plans EXCEPT SELECT k, t FROM temp.seen)"),
            0);
}

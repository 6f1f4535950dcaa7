#include "db/reconcile.hpp"
#include "log_capture.hpp"
#include "schema_fixture.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace quorel;
using db::ReconcileReport;
using db::SkipReason;
using Strings = std::vector<std::string>;
using Counts = std::vector<std::pair<std::string, std::int64_t>>;

namespace {

ReconcileReport reconcile(const test::FixtureDb& f, std::string_view target) {
  auto r = db::reconcile_schema(f.pool, f.path, target);
  if (!r) throw std::runtime_error("reconcile: " + r.error());
  return *r;
}

std::vector<db::TableSchema> schema_of(std::string_view sql) { return test::value_or_fail(db::load_baseline_schema(sql)); }

}  // namespace

TEST(CheckConstraints, Extraction) {
  struct Case {
    std::string sql;
    Strings want;
  };
  const std::vector<Case> cases = {
      {"CREATE TABLE t (a INT CHECK (a IN (1, 2)), b INT, CHECK(b > 0))", {"(a IN (1, 2))", "(b > 0)"}},
      {"CREATE TABLE t (b INT check\n\t(b > 0), a INT CHECK (a IN (1, 2)))", {"(a IN (1, 2))", "(b > 0)"}},
      {"CREATE TABLE t (rechecked INTEGER, x INT)", {}},
      {"CREATE TABLE t (a INT CHECK (a > 0), b INT CHECK (b > (1)", {"(a > 0)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(db::extract_check_constraints(c.sql), c.want) << c.sql;
}

TEST(CheckConstraints, KnownColumns) {
  const std::vector<db::ColumnSchema> cols = {{"status", "TEXT", {}, false, false},
                                             {"Kind", "TEXT", {}, false, false},
                                             {"a", "INT", {}, false, false},
                                             {"b", "INT", {}, false, false}};
  struct Case {
    std::string check;
    bool want;
  };
  const std::vector<Case> cases = {
      {"(status IN ('a','b'))", true},
      {"(length(status) > 0 AND lower (kind) = 'x')", true},
      {"(\"kind\" IN ('it''s other', 'x y'))", true},
      {"(a IS NOT NULL AND b BETWEEN 1 AND 2 OR a LIKE 'z' ESCAPE '\\')", true},
      {"(other = 'status')", false},
      {"(status = 'a' AND missing > 0)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(db::check_uses_known_columns(c.check, cols), c.want) << c.check;
  EXPECT_FALSE(db::check_uses_known_columns("(a > 0)", {}));
  EXPECT_TRUE(db::check_uses_known_columns("(1 > 0)", {}));
}

TEST(Reconcile, ColumnDefinitionAndDebugForms) {
  EXPECT_EQ(db::column_definition_sql({"ext", "TEXT", "'x'", true, false}), "\"ext\" TEXT NOT NULL DEFAULT 'x'");
  EXPECT_EQ(db::column_definition_sql({"n", "INTEGER", std::nullopt, false, false}), "\"n\" INTEGER");
  // An expression default is read without its parentheses and written back with them.
  EXPECT_EQ(db::column_definition_sql({"at", "TEXT", "datetime('now')", true, false}),
            "\"at\" TEXT NOT NULL DEFAULT (datetime('now'))");
  EXPECT_EQ(db::column_definition_sql({"n", "REAL", "-1.5e3", false, false}), "\"n\" REAL DEFAULT -1.5e3");
  EXPECT_EQ(db::column_definition_sql({"b", "BLOB", "x'00ff'", false, false}), "\"b\" BLOB DEFAULT x'00ff'");
  EXPECT_EQ(db::column_definition_sql({"t", "TEXT", "'it''s'", false, false}), "\"t\" TEXT DEFAULT 'it''s'");
  EXPECT_EQ(db::column_definition_sql({"t", "TEXT", "CURRENT_TIMESTAMP", false, false}),
            "\"t\" TEXT DEFAULT (CURRENT_TIMESTAMP)");

  ReconcileReport r;
  r.tables_created = {"services"};
  r.columns_added = {{"individuals", "service_note"}};
  r.quarantined = {{"screens", 3}};
  r.skipped = {{"activities", SkipReason::not_null_without_default("activity_type")},
               {"screens", SkipReason::foreign_key_check_failed()}};
  r.backup_path = std::filesystem::path("/d/quorel.db.bak.\"x\"");
  EXPECT_EQ(db::debug_text(r.skipped),
            "[(\"activities\", NotNullWithoutDefault(\"activity_type\")), (\"screens\", ForeignKeyCheckFailed)]");
  EXPECT_EQ(db::debug_text(r),
            "ReconcileReport { tables_created: [\"services\"], columns_added: [(\"individuals\", \"service_note\")], "
            "tables_recreated: [], quarantined: [(\"screens\", 3)], skipped: [(\"activities\", "
            "NotNullWithoutDefault(\"activity_type\")), (\"screens\", ForeignKeyCheckFailed)], backup_path: "
            "Some(\"/d/quorel.db.bak.\\\"x\\\"\") }");
  EXPECT_EQ(db::debug_text(ReconcileReport{}),
            "ReconcileReport { tables_created: [], columns_added: [], tables_recreated: [], quarantined: [], skipped: "
            "[], backup_path: None }");
}

TEST(Reconcile, BaselineSeedsRunOnlyInsertOrIgnore) {
  test::FixtureDb f("CREATE TABLE k (id INTEGER PRIMARY KEY, v TEXT);");
  const std::vector<db::migrations::MigrationEntry> entries = {
      {"seeds",
       "insert   or\n ignore into k VALUES (1, 'a'); INSERT INTO k VALUES (2, 'b'); INSERT OR REPLACE INTO k VALUES "
       "(3, 'c'); INSERT OR IGNORE INTO missing VALUES (1); -- note\n INSERT OR IGNORE INTO k VALUES (4, 'd');",
       7}};
  test::LogCapture logs;
  auto conn = test::value_or_fail(f.pool->acquire());
  db::run_baseline_seeds(*conn, entries);
  db::run_baseline_seeds(*conn, entries);  // idempotent
  EXPECT_EQ(f.column("SELECT id FROM k ORDER BY id"), "1,4");
  EXPECT_EQ(logs.count("seed statement failed"), 2u);
  EXPECT_EQ(logs.count("version=7"), 2u);
  EXPECT_EQ(logs.count("quorel_desktop_lib::db::upgrade"), 2u);
}

TEST(Reconcile, NothingToDoMakesNoBackup) {
  const std::string target = "CREATE TABLE t (a INTEGER);\nCREATE INDEX t_a ON t(a);";
  {
    test::FixtureDb empty;
    auto r = reconcile(empty, target);
    EXPECT_TRUE(r.empty());
    EXPECT_FALSE(r.backup_path);
    EXPECT_FALSE(empty.has_table("t"));
  }
  {
    test::FixtureDb same(target);
    auto r = reconcile(same, target);
    EXPECT_TRUE(r.empty());
    EXPECT_FALSE(r.backup_path);
    EXPECT_EQ(same.backups(), 0u);
  }
  {
    // Differs only by white space: a backup is taken, nothing changes, the backup goes again.
    test::FixtureDb spaced("CREATE TABLE t (a   INTEGER);\nCREATE INDEX t_a ON t(a);");
    auto r = reconcile(spaced, target);
    EXPECT_TRUE(r.empty());
    EXPECT_FALSE(r.backup_path);
    EXPECT_EQ(spaced.backups(), 0u);
  }
}

TEST(Reconcile, CreatesTablesAddsColumnsAndSkipsWhatAlterCannotAdd) {
  test::FixtureDb f(R"(
    CREATE TABLE activities (uuid TEXT PRIMARY KEY, kind TEXT NOT NULL);
    INSERT INTO activities VALUES ('u1', 'k');
    CREATE TABLE legacy_extra (x INT);
    CREATE INDEX idx_extra ON legacy_extra(x);
  )");
  const std::string target = R"(
    CREATE TABLE activities (uuid TEXT PRIMARY KEY, activity_type TEXT NOT NULL, source TEXT NOT NULL DEFAULT 'zuv',
                             note TEXT, kind TEXT NOT NULL);
    CREATE INDEX idx_activities_source ON activities(source);
    CREATE TABLE services (id INTEGER PRIMARY KEY, name TEXT);
    CREATE UNIQUE INDEX idx_services_name ON services(name);
  )";
  auto r = reconcile(f, target);
  EXPECT_EQ(r.tables_created, Strings{"services"});
  EXPECT_EQ(r.columns_added, (std::vector<std::pair<std::string, std::string>>{{"activities", "source"}, {"activities", "note"}}));
  EXPECT_TRUE(r.tables_recreated.empty());
  ASSERT_EQ(r.skipped.size(), 1u);
  EXPECT_EQ(r.skipped[0], (std::pair<std::string, SkipReason>{"activities", SkipReason::not_null_without_default("activity_type")}));
  ASSERT_TRUE(r.backup_path);
  EXPECT_TRUE(std::filesystem::exists(*r.backup_path));

  EXPECT_EQ(f.text("SELECT source FROM activities WHERE uuid = 'u1'"), "zuv");
  EXPECT_EQ(f.column("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name"),
            "idx_activities_source,idx_extra,idx_services_name");
  EXPECT_TRUE(f.has_table("legacy_extra"));
  EXPECT_TRUE(f.text("SELECT sql FROM sqlite_master WHERE name = 'idx_services_name'").starts_with("CREATE UNIQUE INDEX"));
}

// ALTER TABLE cannot add a column whose default is an expression: the table is rebuilt with its
// rows, and the other missing columns come with the rebuild.
TEST(Reconcile, AMissingColumnWithAnExpressionDefaultRebuildsTheTable) {
  test::FixtureDb f(R"(
    CREATE TABLE individuals (uuid TEXT PRIMARY KEY, full_name TEXT NOT NULL);
    INSERT INTO individuals VALUES ('p1', 'Ayşe');
  )");
  auto r = reconcile(f, R"(
    CREATE TABLE individuals (uuid TEXT PRIMARY KEY, full_name TEXT NOT NULL, source TEXT NOT NULL DEFAULT 'zuv',
                              fetched_at TEXT NOT NULL DEFAULT (datetime('now')));
  )");
  EXPECT_EQ(r.tables_recreated, Strings{"individuals"});
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_EQ(f.column("SELECT name FROM pragma_table_info('individuals')"), "uuid,full_name,source,fetched_at");
  EXPECT_EQ(f.text("SELECT full_name || ':' || source FROM individuals"), "Ayşe:zuv");
  EXPECT_EQ(f.scalar("SELECT count(*) FROM individuals WHERE fetched_at LIKE '20%'"), 1);
}

TEST(Reconcile, RebuildsOnExtraColumnRenamedColumnOrTypeChange) {
  struct Case {
    std::string live, target;
    bool rebuilt;
    std::string columns_after;
  };
  const std::vector<Case> cases = {
      {"(id INTEGER PRIMARY KEY, a INTEGER, old TEXT)", "(id INTEGER PRIMARY KEY, a INTEGER)", true, "id,a"},
      {"(id INTEGER PRIMARY KEY, Name TEXT)", "(id INTEGER PRIMARY KEY, name TEXT)", true, "id,name"},
      {"(id INTEGER PRIMARY KEY, a INT)", "(id INTEGER PRIMARY KEY, a INTEGER)", true, "id,a"},
      {"(id INTEGER PRIMARY KEY, a integer)", "(id INTEGER PRIMARY KEY, a INTEGER)", false, "id,a"},
  };
  for (const auto& c : cases) {
    test::FixtureDb f("CREATE TABLE t " + c.live + "; INSERT INTO t VALUES (1, 5" +
                      (c.live.find("old") != std::string::npos ? ", 'x'" : "") + ");");
    auto r = reconcile(f, "CREATE TABLE t " + c.target + ";");
    EXPECT_EQ(r.tables_recreated, c.rebuilt ? Strings{"t"} : Strings{}) << c.live;
    EXPECT_EQ(f.column("SELECT name FROM pragma_table_info('t')"), c.columns_after) << c.live;
    EXPECT_EQ(f.scalar("SELECT count(*) FROM t"), 1) << c.live;
    // A column that only matches case-blind is not copied.
    if (c.live.find("Name") != std::string::npos) {
      EXPECT_EQ(f.column("SELECT name FROM t"), "NULL");
    }
  }
}

TEST(Quarantine, RowsBreakingTargetChecksAreMovedAside) {
  test::FixtureDb f(R"(
    CREATE TABLE activities (id INTEGER PRIMARY KEY, activity_type TEXT, n INTEGER, note TEXT);
    INSERT INTO activities VALUES (1, 'entry', 1, 'a'), (2, 'exit', 5, 'b'), (3, 'bogus', 1, 'c'),
                                  (4, 'entry', -1, 'd'), (5, 'x', 0, 'e'), (6, NULL, 3, 'f');
  )");
  auto r = reconcile(f, R"(
    CREATE TABLE activities (id INTEGER PRIMARY KEY,
                             activity_type TEXT CHECK (activity_type IN ('entry','exit')),
                             n INTEGER CHECK (n > 0),
                             later TEXT CHECK (later <> ''));
  )");
  EXPECT_EQ(r.tables_recreated, Strings{"activities"});
  EXPECT_EQ(r.quarantined, (Counts{{"activities", 3}}));
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_EQ(f.column("SELECT id FROM activities ORDER BY id"), "1,2,6");  // NULL passes the check

  auto q = f.quarantine_tables();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_TRUE(std::regex_match(q[0], std::regex("_quarantine_activities_[0-9]{8}T[0-9]{6}_[0-9]{3}"))) << q[0];
  EXPECT_EQ(f.column("SELECT id || ':' || note FROM " + db::quote_identifier(q[0]) + " ORDER BY id"), "3:c,4:d,5:e");
  EXPECT_EQ(f.column("SELECT name FROM pragma_table_info('" + q[0] + "')"), "id,activity_type,n,note");
}

TEST(Quarantine, TargetWithoutApplicableChecksMovesNothing) {
  test::FixtureDb f("CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, gone TEXT); INSERT INTO t VALUES (1, '', 'x');");
  auto r = reconcile(f, "CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b TEXT CHECK (b <> ''));");
  EXPECT_EQ(r.tables_recreated, Strings{"t"});
  EXPECT_TRUE(r.quarantined.empty());
  EXPECT_TRUE(f.quarantine_tables().empty());
  EXPECT_EQ(f.scalar("SELECT count(*) FROM t"), 1);
}

// Quarantining parent rows moves the rows that a cascading key would have deleted, clears keys
// that set NULL, and records every moved row.
TEST(Quarantine, DependentRowsAreKeptAndRecorded) {
  const std::string children = R"(
    CREATE TABLE plan_students (id INTEGER PRIMARY KEY AUTOINCREMENT,
                                plan_id INTEGER NOT NULL REFERENCES plans(id) ON DELETE CASCADE, name TEXT);
    CREATE TABLE student_notes (id INTEGER PRIMARY KEY, student_id INTEGER REFERENCES plan_students(id) ON DELETE CASCADE);
    CREATE TABLE plan_links (id INTEGER PRIMARY KEY, plan_id INTEGER REFERENCES plans(id) ON DELETE SET NULL);
  )";
  test::FixtureDb f("CREATE TABLE plans (id INTEGER PRIMARY KEY AUTOINCREMENT, status TEXT);" + children + R"(
    INSERT INTO plans VALUES (1, 'ok'), (2, 'bad');
    INSERT INTO plan_students VALUES (10, 1, 'a'), (11, 2, 'b'), (12, 2, 'c');
    INSERT INTO student_notes VALUES (100, 11), (101, 10);
    INSERT INTO plan_links VALUES (1000, 2), (1001, 1);
  )");
  auto r = reconcile(f, "CREATE TABLE plans (id INTEGER PRIMARY KEY AUTOINCREMENT, status TEXT CHECK (status IN ('ok')));" +
                            children);
  EXPECT_EQ(r.tables_recreated, Strings{"plans"});
  EXPECT_EQ(r.quarantined, (Counts{{"plans", 1}, {"plan_students", 2}, {"student_notes", 1}}));
  EXPECT_EQ(f.column("SELECT id FROM plans"), "1");
  EXPECT_EQ(f.column("SELECT id FROM plan_students"), "10");
  EXPECT_EQ(f.column("SELECT id FROM student_notes"), "101");
  EXPECT_EQ(f.column("SELECT id || ':' || ifnull(plan_id, 'NULL') FROM plan_links ORDER BY id"), "1000:NULL,1001:1");
  EXPECT_EQ(f.scalar("SELECT count(*) FROM pragma_foreign_key_check"), 0);

  auto q = f.quarantine_tables();
  ASSERT_EQ(q.size(), 3u);
  std::string moved;
  for (const auto& t : q) moved += (moved.empty() ? "" : ";") + f.column("SELECT id FROM " + db::quote_identifier(t) + " ORDER BY id");
  EXPECT_EQ(moved, "11,12;2;100");  // plan_students, plans, student_notes by name
}

TEST(Quarantine, RestrictingKeyFailsAndLeavesEverythingAsItWas) {
  const std::string child = "CREATE TABLE bookings (id INTEGER PRIMARY KEY, plan_id INTEGER REFERENCES plans(id));";
  test::FixtureDb f("CREATE TABLE plans (id INTEGER PRIMARY KEY, status TEXT);" + child +
                    "INSERT INTO plans VALUES (1, 'ok'), (2, 'bad'); INSERT INTO bookings VALUES (7, 2);");
  auto r = db::reconcile_schema(f.pool, f.path,
                                "CREATE TABLE plans (id INTEGER PRIMARY KEY, status TEXT CHECK (status = 'ok'));" + child);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "quarantine delete plans: FOREIGN KEY constraint failed");
  EXPECT_EQ(f.column("SELECT id FROM plans ORDER BY id"), "1,2");
  EXPECT_TRUE(f.quarantine_tables().empty());
  EXPECT_EQ(f.text("SELECT sql FROM sqlite_master WHERE name = 'plans'"), "CREATE TABLE plans (id INTEGER PRIMARY KEY, status TEXT)");
  EXPECT_EQ(f.scalar("PRAGMA foreign_keys"), 1);
}

// A rebuilt copy that breaks a foreign key is rolled back whole, quarantine included, and the
// reconcile goes on with the next table.
TEST(Quarantine, ForeignKeyFailureRollsBackTheWholeRebuild) {
  test::FixtureDb f(R"(
    PRAGMA foreign_keys = OFF;
    CREATE TABLE parents (id INTEGER PRIMARY KEY);
    CREATE TABLE kids (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parents(id), kind TEXT);
    CREATE TABLE zz (id INTEGER PRIMARY KEY);
    INSERT INTO parents VALUES (1);
    INSERT INTO kids VALUES (1, 1, 'a'), (2, 99, 'a'), (3, 1, 'bad');
    PRAGMA foreign_keys = ON;
  )");
  const auto old_sql = f.text("SELECT sql FROM sqlite_master WHERE name = 'kids'");
  auto r = reconcile(f, R"(
    CREATE TABLE parents (id INTEGER PRIMARY KEY);
    CREATE TABLE kids (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parents(id), kind TEXT CHECK (kind IN ('a')));
    CREATE TABLE zz (id INTEGER PRIMARY KEY, v TEXT);
  )");
  EXPECT_EQ(r.skipped, (db::SkippedList{{"kids", SkipReason::foreign_key_check_failed()}}));
  EXPECT_TRUE(r.tables_recreated.empty());
  EXPECT_TRUE(r.quarantined.empty());
  EXPECT_EQ(r.columns_added, (std::vector<std::pair<std::string, std::string>>{{"zz", "v"}}));
  EXPECT_EQ(f.column("SELECT kind FROM kids ORDER BY id"), "a,a,bad");
  EXPECT_EQ(f.text("SELECT sql FROM sqlite_master WHERE name = 'kids'"), old_sql);
  EXPECT_TRUE(f.quarantine_tables().empty());

  // Foreign keys are enforced again on the connection that did the rebuild.
  auto conn = test::value_or_fail(f.pool->acquire());
  auto target = schema_of("CREATE TABLE parents (id INTEGER PRIMARY KEY); CREATE TABLE kids (id INTEGER PRIMARY KEY, "
                          "parent_id INTEGER REFERENCES parents(id), kind TEXT CHECK (kind IN ('a')));");
  auto live = test::value_or_fail(db::read_schema(*conn));
  ReconcileReport again;
  ASSERT_TRUE(db::rebuild_table(*conn, target[0], live[0], again));
  EXPECT_EQ(again.skipped.size(), 1u);
  EXPECT_EQ(test::value_or_fail(conn->query_value<std::int64_t>("PRAGMA foreign_keys")), 1);
}

// SQLite stores a renamed table as CREATE TABLE "name" (...).
TEST(Rebuild, TableStoredWithQuotedName) {
  test::FixtureDb f(R"(
    CREATE TABLE screens_new (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT);
    ALTER TABLE screens_new RENAME TO screens;
    INSERT INTO screens (kind) VALUES ('a'), ('c');
  )");
  ASSERT_TRUE(f.text("SELECT sql FROM sqlite_master WHERE name = 'screens'").starts_with("CREATE TABLE \"screens\""));
  auto r = reconcile(f, R"(
    CREATE TABLE screens_new (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT CHECK (kind IN ('a','b')));
    ALTER TABLE screens_new RENAME TO screens;
  )");
  EXPECT_EQ(r.tables_recreated, Strings{"screens"});
  EXPECT_EQ(r.quarantined, (Counts{{"screens", 1}}));
  EXPECT_EQ(f.column("SELECT kind FROM screens"), "a");
  EXPECT_FALSE(f.has_table("_new_screens"));
}

// Ids of deleted or quarantined rows are never handed out again.
TEST(Rebuild, AutoincrementCounterNeverGoesDown) {
  test::FixtureDb f(R"(
    CREATE TABLE kinds (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, old TEXT);
    INSERT INTO kinds (id, name) VALUES (10, 'a'), (40, 'b'), (55, 'bad');
    UPDATE sqlite_sequence SET seq = 70 WHERE name = 'kinds';
    CREATE TABLE tags (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, old TEXT);
    INSERT INTO tags (id, name) VALUES (1, 'a'), (2, 'bad');
    CREATE TABLE empty_one (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, old TEXT);
    INSERT INTO empty_one (name) VALUES ('x'), ('y'), ('z');
    DELETE FROM empty_one;
  )");
  auto r = reconcile(f, R"(
    CREATE TABLE kinds (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT CHECK (name <> 'bad'));
    CREATE TABLE tags (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT CHECK (name <> 'bad'));
    CREATE TABLE empty_one (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);
  )");
  EXPECT_EQ(r.tables_recreated, (Strings{"empty_one", "kinds", "tags"}));
  EXPECT_EQ(f.column("SELECT name || '=' || seq FROM sqlite_sequence ORDER BY name"), "empty_one=3,kinds=70,tags=2");
  f.run("INSERT INTO kinds (name) VALUES ('n'); INSERT INTO tags (name) VALUES ('n'); INSERT INTO empty_one (name) VALUES ('n');");
  EXPECT_EQ(f.scalar("SELECT max(id) FROM kinds"), 71);
  EXPECT_EQ(f.scalar("SELECT max(id) FROM tags"), 3);
  EXPECT_EQ(f.scalar("SELECT max(id) FROM empty_one"), 4);
}

// Letter case outside literals does not change a CHECK; inside a literal it does. The drift
// report and the reconcile agree on both.
TEST(Rebuild, CheckLetterCaseJudgedAlikeByDriftAndReconcile) {
  const std::string target = "CREATE TABLE t (a TEXT CHECK (a IN ('x','y')));";
  {
    test::FixtureDb f("CREATE TABLE t (a TEXT check (A in ('x','y'))); INSERT INTO t VALUES ('x');");
    auto live = test::value_or_fail(db::read_schema(*test::value_or_fail(f.pool->acquire())));
    EXPECT_TRUE(db::diff_table_columns(schema_of(target), live).empty());
    auto r = reconcile(f, target);
    EXPECT_TRUE(r.empty());
  }
  {
    test::FixtureDb f("CREATE TABLE t (a TEXT CHECK (a IN ('X','y'))); INSERT INTO t VALUES ('X'), ('y');");
    auto live = test::value_or_fail(db::read_schema(*test::value_or_fail(f.pool->acquire())));
    EXPECT_EQ(db::diff_table_columns(schema_of(target), live), Strings{"t CHECK"});
    auto r = reconcile(f, target);
    EXPECT_EQ(r.tables_recreated, Strings{"t"});
    EXPECT_EQ(r.quarantined, (Counts{{"t", 1}}));
  }
}

TEST(Drift, ItemsInOrder) {
  auto target = schema_of(R"(
    CREATE TABLE a (id INTEGER, kind TEXT CHECK (kind IN ('p')), note TEXT);
    CREATE TABLE b (id INTEGER);
    CREATE TABLE c (x INT);
  )");
  auto live = schema_of(R"(
    CREATE TABLE a (id INT, kind TEXT, extra TEXT);
    CREATE TABLE c (x int, y TEXT);
    CREATE TABLE unknown (z INT);
  )");
  EXPECT_EQ(db::diff_table_columns(target, live), (Strings{"a.id type INT -> INTEGER", "a.note", "a CHECK", "b"}));
}

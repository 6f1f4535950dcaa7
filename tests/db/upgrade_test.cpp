#include "db/connection.hpp"
#include "db/migrations/catalog.hpp"
#include "db/recompute_owed.hpp"
#include "db/upgrade.hpp"
#include "log_capture.hpp"
#include "schema_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace quorel;
using db::InstallState;
using db::LegacyAdoption;
using db::LegacyPolicy;
using db::UpgradeReport;
using V = std::vector<std::int64_t>;
using Strings = std::vector<std::string>;
namespace mig = db::migrations;

namespace {

const std::string kBaseline(mig::all().front().sql);

db::Result<UpgradeReport> upgrade(const test::FixtureDb& f, LegacyPolicy policy = LegacyPolicy::Heal,
                                  const std::vector<mig::MigrationEntry>& catalog = mig::all()) {
  return db::upgrade_schema(f.pool, f.path, catalog, policy);
}

UpgradeReport upgrade_ok(const test::FixtureDb& f, LegacyPolicy policy = LegacyPolicy::Heal) {
  auto r = upgrade(f, policy);
  if (!r) throw std::runtime_error("upgrade: " + r.error());
  return *r;
}

// A database as a pre-versioned build left it: the baseline with one table missing, one
// column missing, activities without its CHECK (and one row it forbids), and no seed rows.
std::string legacy_sql(bool orphan_activity = false) {
  return kBaseline + R"(
    DROP TABLE individual_contact;
    ALTER TABLE individuals DROP COLUMN plain_updated_at;
    DROP TABLE activities;
    CREATE TABLE activities (uuid TEXT PRIMARY KEY, individual_uuid TEXT NOT NULL REFERENCES individuals(uuid),
                             activity_type TEXT NOT NULL, activity_time TEXT NOT NULL,
                             server_created_at TEXT NOT NULL, server_updated_at TEXT NOT NULL);
    DELETE FROM lesson_kinds; DELETE FROM auto_sync_jobs; DELETE FROM app_settings;
    INSERT INTO individuals (uuid, full_name) VALUES ('p1', 'A');
    INSERT INTO activities VALUES ('a1', 'p1', 'entry', 't', 't', 't'), ('a2', 'p1', 'bogus', 't', 't', 't');
  )" + (orphan_activity ? "PRAGMA foreign_keys = OFF; INSERT INTO activities VALUES ('a3', 'nobody', 'exit', 't', 't', 't'); PRAGMA foreign_keys = ON;"
                        : "");
}

void expect_nothing_migrated(const mig::MigrateReport& m) {
  EXPECT_TRUE(m.applied.empty() && m.skipped.empty() && m.checksum_mismatches.empty() && m.unknown_versions.empty() &&
              m.out_of_order.empty());
}

std::string table_sql(const test::FixtureDb& f, std::string_view name) {
  return f.text("SELECT sql FROM sqlite_master WHERE type='table' AND name = '" + std::string(name) + "'");
}

// Replaces a table by one made from `create` (which names `name`_new) under its own name, with
// its rows, the way an older build's own rebuild would.
void replace_table(const test::FixtureDb& f, const std::string& name, std::string create) {
  create.replace(create.find("CREATE TABLE " + name), 13 + name.size(), "CREATE TABLE " + name + "_new");
  f.run("PRAGMA foreign_keys = OFF;" + create + "; INSERT INTO " + name + "_new SELECT * FROM " + name +
        "; DROP TABLE " + name + "; ALTER TABLE " + name + "_new RENAME TO " + name + "; PRAGMA foreign_keys = ON;");
}

}  // namespace

TEST(Upgrade, FreshFileGetsEveryVersionWithoutBackup) {
  test::FixtureDb f;
  auto r = upgrade_ok(f);
  EXPECT_EQ(r.state, InstallState::Fresh);
  EXPECT_FALSE(r.adoption);
  EXPECT_EQ(r.migrate.applied, (V{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_FALSE(r.backup_path);
  EXPECT_EQ(f.backups(), 0u);
  EXPECT_FALSE(db::is_up_to_date(r));

  auto again = upgrade_ok(f);
  EXPECT_EQ(again.state, InstallState::Versioned);
  EXPECT_EQ(again.migrate.skipped, (V{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_TRUE(again.drift_repaired.empty());
  EXPECT_TRUE(db::is_up_to_date(again));
  EXPECT_EQ(f.backups(), 0u);
}

TEST(Upgrade, OnlySqliteAndQuarantineTablesCountAsFresh) {
  test::FixtureDb f(R"(
    CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT); INSERT INTO t DEFAULT VALUES; DROP TABLE t;
    CREATE TABLE _quarantine_plans_20260101T000000_000 (a);
  )");
  ASSERT_TRUE(f.has_table("sqlite_sequence"));
  auto r = upgrade_ok(f, LegacyPolicy::Skip);
  EXPECT_EQ(r.state, InstallState::Fresh);
  EXPECT_EQ(r.migrate.applied, (V{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(Upgrade, PendingVersionGetsExactlyOneBackup) {
  test::FixtureDb f;
  const std::vector<mig::MigrationEntry> all_but_last(mig::all().begin(), mig::all().end() - 1);
  ASSERT_TRUE(upgrade(f, LegacyPolicy::Heal, all_but_last));
  ASSERT_EQ(f.backups(), 0u);
  auto r = upgrade_ok(f);
  EXPECT_EQ(r.state, InstallState::Versioned);
  EXPECT_EQ(r.migrate.applied, V{11});
  ASSERT_TRUE(r.backup_path);
  EXPECT_TRUE(std::filesystem::exists(*r.backup_path));
  EXPECT_EQ(f.backups(), 1u);
  EXPECT_TRUE(r.drift_repaired.empty());
}

// The runner's connection reads without the pool's memory map during the migrations: each
// entry's foreign-key count reads every table with a key, which through the map would stay
// resident up to its 128 MB. The map is set back on the connections the upgrade hands back.
TEST(Upgrade, TheMigrationsReadWithoutTheMemoryMap) {
  static std::vector<std::int64_t> seen;
  seen.clear();
  // Runs on the runner's connection just before the entry's own foreign-key count.
  const auto note_map = +[](db::Connection& c) -> std::expected<void, std::string> {
    auto size = c.query_value<std::int64_t>("PRAGMA mmap_size");
    if (!size) return std::unexpected(size.error());
    seen.push_back(size->value_or(-1));
    return {};
  };
  test::FixtureDb f;
  ASSERT_TRUE(upgrade(f));
  f.run(R"(INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('p', 'P', 1);
    INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, server_updated_at)
    VALUES ('a1', 'p', 'entry', '2026-03-02 09:00:00', 'x', 'x');)");
  auto catalog = mig::all();
  catalog.push_back({"noted", "CREATE TABLE noted_a (x INTEGER);", 12, note_map});
  catalog.push_back({"noted again", "CREATE TABLE noted_b (x INTEGER);", 13, note_map});
  auto r = upgrade(f, LegacyPolicy::Heal, catalog);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->migrate.applied, (V{12, 13}));
  EXPECT_TRUE(r->backup_path);
  EXPECT_EQ(seen, (V{0, 0}));
  // The start's rewrite ran after them on the same connection.
  EXPECT_EQ(f.text("SELECT activity_time FROM activities"), "2026-03-02T09:00:00+03:00");

  std::vector<db::PooledConnection> open;
  while (open.size() < f.pool->size()) open.push_back(test::value_or_fail(f.pool->acquire()));
  for (auto& c : open)
    EXPECT_EQ(test::value_or_fail(c->query_value<std::int64_t>("PRAGMA mmap_size")), 134217728);
}

// The conversion of stored times to +03:00 moves the readings an older program filed under the
// previous date to their own: the dates they leave and join are noted in the file before it runs,
// and only those; a reading that keeps its date, or a file already converted, notes nothing.
TEST(Upgrade, TheDaysTheOffsetConversionMovesReadingsAcrossAreOwedARecompute) {
  test::FixtureDb f;
  const std::vector<mig::MigrationEntry> all_but_last(mig::all().begin(), mig::all().begin() + 7);
  ASSERT_TRUE(upgrade(f, LegacyPolicy::Heal, all_but_last));
  f.run(R"(INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('p', 'P', 1);
    INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, server_updated_at)
    VALUES ('a1', 'p', 'entry', '2026-12-15T21:25:00Z', 'x', 'x'),          -- 00:25 on the 16th
           ('a2', 'p', 'exit', '2026-12-15T22:15:00.5+00:00', 'x', 'x'),    -- the same two days
           ('a3', 'p', 'entry', '2026-12-17T08:00:00Z', 'x', 'x'),          -- keeps its date
           ('a4', 'p', 'entry', '2026-12-18T02:00:00+05:00', 'x', 'x'),     -- 00:00 on the 18th, still
           ('a5', 'p', 'entry', '2026-12-31T23:30:00-01:00', 'x', 'x'),     -- 03:30 on 1 January
           ('a6', 'p', 'entry', '2026-12-19T01:00:00+03:00', 'x', 'x'),     -- already local
           ('a7', 'p', 'entry', '2026-02-30T22:00:00Z', 'x', 'x');          -- no date: left alone
  )");
  auto r = upgrade_ok(f);
  EXPECT_EQ(r.migrate.applied, (V{8, 9, 10, 11}));
  EXPECT_EQ(f.column("SELECT day FROM _pending_day_recompute ORDER BY day"),
            "2026-12-15,2026-12-16,2026-12-31,2027-01-01");
  EXPECT_EQ(f.text("SELECT activity_time FROM activities WHERE uuid = 'a1'"), "2026-12-16T00:25:00+03:00");
  // The file's backup is the file before anything was written to it.
  ASSERT_TRUE(r.backup_path);
  {
    auto copy = test::open_test_pool(*r.backup_path);
    auto conn = test::value_or_fail(copy->acquire());
    EXPECT_EQ(test::value_or_fail(conn->query_value<std::int64_t>(
                  "SELECT count(*) FROM sqlite_master WHERE name = '_pending_day_recompute'")),
              std::optional<std::int64_t>(0));
  }

  // Settled one by one; the table goes with the last.
  {
    auto conn = test::value_or_fail(f.pool->acquire());
    using std::chrono::year, std::chrono::month, std::chrono::day;
    auto owed = test::value_or_fail(db::owed_recompute_days(*conn));
    ASSERT_EQ(owed.size(), 4u);
    EXPECT_EQ(owed.front(), year{2026} / month{12} / day{15});
    ASSERT_TRUE(db::settle_recompute_day(*conn, owed.front()));
    EXPECT_TRUE(f.has_table("_pending_day_recompute"));
    for (const auto& d : owed) ASSERT_TRUE(db::settle_recompute_day(*conn, d));
    EXPECT_FALSE(f.has_table("_pending_day_recompute"));
    EXPECT_TRUE(test::value_or_fail(db::owed_recompute_days(*conn)).empty());
    EXPECT_TRUE(db::settle_recompute_day(*conn, year{2026} / month{12} / day{15})) << "nothing owed: nothing to do";
  }

  // The conversion runs once, and so does the note.
  EXPECT_TRUE(upgrade_ok(f).migrate.applied.empty());
  EXPECT_FALSE(f.has_table("_pending_day_recompute"));

  // A file whose readings keep their dates owes nothing.
  test::FixtureDb g;
  ASSERT_TRUE(upgrade(g, LegacyPolicy::Heal, all_but_last));
  g.run(R"(INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('p', 'P', 1);
    INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, server_updated_at)
    VALUES ('a1', 'p', 'entry', '2026-12-15T08:25:00Z', 'x', 'x');)");
  EXPECT_EQ(upgrade_ok(g).migrate.applied, (V{8, 9, 10, 11}));
  EXPECT_FALSE(g.has_table("_pending_day_recompute"));
}

// Rows an older build wrote after the store was migrated (a downgrade and back) keep their form,
// and no migration runs again: the start finds them by their indexes, a few rows at a time, and
// rewrites them as the doors write, with the dates of the readings and lessons they move owed a
// computation. A text that does not read stays; a store in the one form is up to date.
TEST(Upgrade, TimesAnOlderBuildWroteAreRewrittenAtTheStart) {
  test::FixtureDb f;
  ASSERT_TRUE(upgrade(f));
  EXPECT_TRUE(db::is_up_to_date(upgrade_ok(f)));
  f.run(R"(INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('p', 'P', 1);
    INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, server_updated_at)
    VALUES ('a1', 'p', 'entry', '2026-03-02 09:00:00+03:00', 'x', 'x'),
           ('a2', 'p', 'exit', '2026-03-02T21:30:00Z', 'x', 'x'),
           ('a3', 'p', 'entry', '2026-03-04T09:00:00+03:00', 'x', 'x'),
           ('a4', 'p', 'entry', '2026-03-05T09:00:00.500+03:00', 'x', 'x'),
           ('a5', 'p', 'entry', 'bozuk', 'x', 'x'),
           ('a6', 'p', 'entry', '2026-03-05T10:00:00.000+03:00', 'x', 'x'),
           ('a7', 'p', 'entry', '2026-03-05T10:00:00.100000+03:00', 'x', 'x'),
           ('a8', 'p', 'entry', '2026-03-05T10:00:00.500000000+03:00', 'x', 'x'),
           ('a9', 'p', 'entry', '2026-03-05T10:00:00.000000+03:00', 'x', 'x');
    INSERT INTO plans (start_at, end_at, actual_start_at) VALUES
           ('2026-03-06 17:00:00+03:00', '2026-03-06T17:40:00', '2026-03-06t17:02:00+03:00'),
           ('2026-03-07T10:00:00+03:00', '2026-03-07T10:40:00+03:00', NULL);
    INSERT INTO external_plan_links (provider, external_plan_id, zuv_plan_id, planned_start, planned_end)
    VALUES ('lila', 'x1', 1, '2026-03-06T14:00:00Z', '2026-03-06 17:40:00+03:00');)");
  test::LogCapture logs;
  auto r = upgrade_ok(f);
  EXPECT_TRUE(r.migrate.applied.empty());
  EXPECT_EQ(f.column("SELECT activity_time FROM activities ORDER BY uuid"),
            "2026-03-02T09:00:00+03:00,2026-03-03T00:30:00+03:00,2026-03-04T09:00:00+03:00,"
            "2026-03-05T09:00:00.500+03:00,bozuk,2026-03-05T10:00:00+03:00,2026-03-05T10:00:00.100+03:00,"
            "2026-03-05T10:00:00.500+03:00,2026-03-05T10:00:00+03:00");
  EXPECT_EQ(f.column("SELECT start_at || ' ' || end_at || ' ' || ifnull(actual_start_at, '-') FROM plans ORDER BY id"),
            "2026-03-06T17:00:00+03:00 2026-03-06T17:40:00+03:00 2026-03-06T17:02:00+03:00,"
            "2026-03-07T10:00:00+03:00 2026-03-07T10:40:00+03:00 -");
  EXPECT_EQ(f.text("SELECT planned_start || ' ' || planned_end FROM external_plan_links"),
            "2026-03-06T17:00:00+03:00 2026-03-06T17:40:00+03:00");
  EXPECT_EQ(f.column("SELECT day FROM _pending_day_recompute ORDER BY day"), "2026-03-02,2026-03-03,2026-03-06");
  EXPECT_EQ(logs.count("stored times of another form rewritten at the start"), 1u);
  // Nothing left to find but the text that does not read, which stays.
  EXPECT_EQ(test::value_or_fail(db::rewrite_times_in_one_form(*test::value_or_fail(f.pool->acquire()), 3,
                                                               db::OneFormScope::indexed))
                .rows,
            0u);
  EXPECT_EQ(f.text("SELECT activity_time FROM activities WHERE uuid = 'a5'"), "bozuk");
  EXPECT_TRUE(db::is_up_to_date(upgrade_ok(f)));
  EXPECT_EQ(logs.count("stored times of another form rewritten at the start"), 1u);
}

// Many rows a few at a time: each batch stands alone and the walk goes on past rows that stay.
TEST(Upgrade, TheRewriteInTheOneFormGoesInBatches) {
  test::FixtureDb f;
  ASSERT_TRUE(upgrade(f));
  f.run("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('p', 'P', 1)");
  for (int i = 0; i < 25; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    f.run("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
          "server_updated_at) VALUES ('a" + n + "', 'p', 'entry', '" +
          (i % 5 == 0 ? std::string("yok") : "2026-03-02 09:" + n + ":00") + "', 'x', 'x')");
  }
  auto conn = test::value_or_fail(f.pool->acquire());
  auto r = db::rewrite_times_in_one_form(*conn, 3);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->rows, 20u);
  EXPECT_EQ(r->owed_days, 1u);
  EXPECT_EQ(f.scalar("SELECT count(*) FROM activities WHERE activity_time GLOB '2026-03-02T09:[0-2][0-9]:00+03:00'"), 20);
  EXPECT_EQ(f.scalar("SELECT count(*) FROM activities WHERE activity_time = 'yok'"), 5);
  EXPECT_EQ(test::value_or_fail(db::rewrite_times_in_one_form(*conn, 3)).rows, 0u);
}

// A walk of more than four batches tells, every tenth, how many rows it has rewritten of those
// in another form when it began, along the index of such rows at the start as over the whole
// table in the migration (a store without the index): texts that do not read are among the rows
// to rewrite and stay, rows in the one form between them are not counted, and a lesson with two
// times rewritten is one row.
TEST(Upgrade, ALongRewriteLogsHowFarItWalkedAndTheRowsItRewrote) {
  struct Progress {
    std::int64_t percent, read, of, rewritten;
  };
  auto field = [](const std::string& line, const std::string& name) -> std::int64_t {
    const auto at = line.find(" " + name + "=");
    return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + name.size() + 2);
  };
  for (const bool along_index : {true, false}) {
    SCOPED_TRACE(along_index ? "along the index" : "over the whole table");
    test::FixtureDb f;
    ASSERT_TRUE(upgrade(f));
    if (!along_index) f.run("DROP INDEX idx_activities_time_not_one_form");
    f.run("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('p', 'P', 1)");
    for (int i = 0; i < 80; ++i) {
      char t[40];
      std::snprintf(t, sizeof t, i % 2 ? "2026-03-02T09:%02d:%02d+03:00" : "2026-03-02 09:%02d:%02d", i / 60, i % 60);
      f.run("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
            "server_updated_at) VALUES ('a" + std::to_string(i) + "', 'p', 'entry', '" + t + "', 'x', 'x')");
    }
    f.run(R"(INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at,
               server_updated_at) VALUES ('y1', 'p', 'entry', 'yok', 'x', 'x'), ('y2', 'p', 'exit', 'yok', 'x', 'x');
             INSERT INTO plans (start_at, end_at) VALUES ('2026-03-02 10:00:00', '2026-03-02 10:40:00'),
                                                         ('2026-03-03 10:00:00', '2026-03-03T10:40:00+03:00');)");
    test::LogCapture logs;
    auto r = db::rewrite_times_in_one_form(*test::value_or_fail(f.pool->acquire()), 3);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->rows, 42u) << "a lesson with both times rewritten is one row";
    std::vector<Progress> lines;
    for (const auto& line : logs.lines())
      if (line.find("rewriting stored times in the one form") != std::string::npos)
        lines.push_back({field(line, "percent"), field(line, "read"), field(line, "of"), field(line, "rewritten")});
    // Along the index the walk reads the 42 rows in another form it holds (two of them do not
    // read as a time), over the table the rowids up to the largest, 82; 3 rows a batch.
    const std::int64_t of = along_index ? 42 : 82;
    ASSERT_GE(lines.size(), 8u);
    std::int64_t last_tenth = 0, last_rewritten = 0;
    for (const auto& p : lines) {
      EXPECT_EQ(p.of, of);
      EXPECT_GT(p.read, 0);
      EXPECT_LE(p.read, of);
      EXPECT_EQ(p.percent, p.read * 100 / of) << "the percent is the share walked, not the tenth reached";
      EXPECT_GT(p.percent / 10, last_tenth) << "each tenth once";
      EXPECT_GT(p.rewritten, last_rewritten);
      EXPECT_LE(p.rewritten, 40);
      last_tenth = p.percent / 10;
      last_rewritten = p.rewritten;
    }
    EXPECT_EQ(logs.count("stored times rewritten in the one form table=activities rows=40 "), 1u);
    EXPECT_EQ(logs.count("stored times rewritten in the one form table=plans rows=2 "), 1u);
  }
  // Few rows in another form among many: the walk is short and says nothing until its end.
  test::FixtureDb f;
  ASSERT_TRUE(upgrade(f));
  f.run("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('p', 'P', 1)");
  for (int i = 0; i < 40; ++i)
    f.run("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
          "server_updated_at) VALUES ('a" + std::to_string(i) + "', 'p', 'entry', '" +
          (i < 35 ? "2026-03-02T09:00:00+03:00" : "2026-03-02 09:00:00") + "', 'x', 'x')");
  test::LogCapture logs;
  auto r = db::rewrite_times_in_one_form(*test::value_or_fail(f.pool->acquire()), 3, db::OneFormScope::indexed);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->rows, 5u);
  EXPECT_EQ(logs.count("rewriting stored times in the one form"), 0u);
  EXPECT_EQ(logs.count("stored times rewritten in the one form"), 1u);
}

TEST(Upgrade, LegacyHealReconcilesStampsAndMigrates) {
  test::FixtureDb f(legacy_sql());
  test::LogCapture logs;
  auto r = upgrade_ok(f, LegacyPolicy::Heal);
  EXPECT_EQ(r.state, InstallState::Legacy);
  ASSERT_TRUE(r.adoption);
  auto* rec = std::get_if<LegacyAdoption::Reconciled>(&r.adoption->kind);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->report.tables_created, Strings{"individual_contact"});
  EXPECT_EQ(rec->report.columns_added, (std::vector<std::pair<std::string, std::string>>{{"individuals", "plain_updated_at"}}));
  EXPECT_EQ(rec->report.tables_recreated, Strings{"activities"});
  EXPECT_EQ(rec->report.quarantined, (std::vector<std::pair<std::string, std::int64_t>>{{"activities", 1}}));
  EXPECT_TRUE(rec->report.skipped.empty());
  EXPECT_TRUE(r.adoption->changed_schema());

  // One backup only: the adoption's, taken before its first write and named by the reconcile.
  ASSERT_TRUE(r.backup_path);
  EXPECT_EQ(r.backup_path, rec->report.backup_path);
  EXPECT_EQ(f.backups(), 1u);
  EXPECT_EQ(r.migrate.applied, (V{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(r.migrate.skipped, V{1});

  EXPECT_EQ(f.text("SELECT checksum || ':' || duration_ms FROM schema_migrations WHERE version = 1"),
            mig::migration_checksum(kBaseline) + ":0");
  // The seeds ran again, before version 2 switched the phone field on.
  EXPECT_EQ(f.column("SELECT name FROM lesson_kinds ORDER BY id"), "BKDS,Evde Eğitim,Polis Vakfı,Özel");
  EXPECT_EQ(f.column("SELECT job FROM auto_sync_jobs ORDER BY job"), "import,saat");
  EXPECT_EQ(f.scalar("SELECT contact_phone_enabled FROM app_settings WHERE id = 1"), 1);
  EXPECT_EQ(f.column("SELECT uuid FROM activities"), "a1");
  ASSERT_EQ(f.quarantine_tables().size(), 1u);
  EXPECT_EQ(f.column("SELECT activity_type FROM " + db::quote_identifier(f.quarantine_tables()[0])), "bogus");
  EXPECT_EQ(logs.count("legacy install adopted into versioned migrations"), 1u);
  EXPECT_EQ(logs.count("changed_schema=true"), 1u);

  auto next = upgrade_ok(f);
  EXPECT_EQ(next.state, InstallState::Versioned);
  EXPECT_TRUE(db::is_up_to_date(next)) << db::debug_text(next);
}

TEST(Upgrade, LegacyAssumeBaselineStampsWithoutRepair) {
  test::FixtureDb f(kBaseline);
  test::LogCapture logs;
  auto r = upgrade_ok(f, LegacyPolicy::AssumeBaseline);
  EXPECT_EQ(r.state, InstallState::Legacy);
  ASSERT_TRUE(r.adoption);
  auto* as = std::get_if<LegacyAdoption::AssumedBaseline>(&r.adoption->kind);
  ASSERT_TRUE(as);
  EXPECT_EQ(as->reason, "QUOREL_ASSUME_SCHEMA_BASELINE");
  EXPECT_FALSE(r.adoption->changed_schema());
  EXPECT_EQ(f.text("SELECT checksum || ':' || duration_ms FROM schema_migrations WHERE version = 1"),
            mig::migration_checksum(kBaseline) + ":0");
  ASSERT_TRUE(r.backup_path);
  EXPECT_EQ(f.backups(), 1u);
  EXPECT_EQ(r.migrate.applied, (V{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(logs.count("legacy schema assumed to be at baseline without healing"), 1u);
  EXPECT_EQ(logs.count("env=QUOREL_ASSUME_SCHEMA_BASELINE"), 1u);
  EXPECT_EQ(logs.count("changed_schema=false"), 1u);
}

TEST(Upgrade, LegacySkipLeavesTheFileUntilAdoptedLater) {
  test::FixtureDb f(kBaseline + "DROP TABLE IF EXISTS schema_migrations;");
  test::LogCapture logs;
  auto r = upgrade_ok(f, LegacyPolicy::Skip);
  EXPECT_EQ(r.state, InstallState::Legacy);
  ASSERT_TRUE(r.adoption);
  auto* skipped = std::get_if<LegacyAdoption::Skipped>(&r.adoption->kind);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->reason, "QUOREL_DISABLE_SCHEMA_RECONCILE");
  expect_nothing_migrated(r.migrate);
  EXPECT_FALSE(r.backup_path);
  EXPECT_FALSE(f.has_table("schema_migrations"));
  EXPECT_FALSE(db::is_up_to_date(r));
  EXPECT_EQ(logs.count("legacy schema adoption skipped by policy; database stays unversioned"), 1u);
  EXPECT_EQ(logs.count("legacy install left unversioned; no migrations applied"), 1u);
  EXPECT_EQ(logs.count("policy=Skip"), 1u);

  auto later = upgrade_ok(f, LegacyPolicy::Heal);
  EXPECT_EQ(later.state, InstallState::Legacy);
  ASSERT_TRUE(later.adoption);
  ASSERT_TRUE(std::holds_alternative<LegacyAdoption::Reconciled>(later.adoption->kind));
  EXPECT_FALSE(later.adoption->changed_schema());  // already the baseline's structure
  EXPECT_EQ(later.migrate.applied, (V{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(Upgrade, EmptyBookkeepingTableWithUserTablesIsLegacy) {
  test::FixtureDb f("CREATE TABLE notes (a TEXT);");
  {
    auto conn = test::value_or_fail(f.pool->acquire());
    ASSERT_TRUE(mig::ensure_schema_migrations_table(*conn));
  }
  auto r = upgrade_ok(f, LegacyPolicy::Skip);
  EXPECT_EQ(r.state, InstallState::Legacy);
}

// A skipped item makes the adoption fail before version 1 is stamped; old backups are pruned all
// the same, and the rolled-back rebuild left the table as it was.
TEST(Upgrade, IncompleteAdoptionFailsButPrunes) {
  test::FixtureDb f(legacy_sql(true));
  for (int i = 1; i <= 5; ++i) std::ofstream(f.dir / ("quorel.db.bak.2020010" + std::to_string(i) + "T000000.000")) << "x";
  auto r = upgrade(f, LegacyPolicy::Heal);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "legacy schema adoption incomplete: [(\"activities\", ForeignKeyCheckFailed)]");
  EXPECT_EQ(f.has_table("schema_migrations") ? f.scalar("SELECT count(*) FROM schema_migrations") : 0, 0);
  EXPECT_EQ(f.backups(), 3u);
  EXPECT_FALSE(std::filesystem::exists(f.dir / "quorel.db.bak.20200103T000000.000"));
  EXPECT_TRUE(std::filesystem::exists(f.dir / "quorel.db.bak.20200104T000000.000"));
  EXPECT_EQ(f.column("SELECT uuid FROM activities ORDER BY uuid"), "a1,a2,a3");
  EXPECT_TRUE(f.quarantine_tables().empty());
}

// The copy comes before the adoption's first write, so it holds the legacy file as it was (no
// debt of an administrator, no repair), also when the adoption then fails.
TEST(Upgrade, AFailedAdoptionLeavesACopyOfTheFileAsItWas) {
  test::FixtureDb f(legacy_sql(true));
  auto r = upgrade(f, LegacyPolicy::Heal);
  ASSERT_FALSE(r);
  EXPECT_TRUE(f.has_table("_pending_default_admin"));
  EXPECT_TRUE(f.has_table("individual_contact"));
  std::vector<std::filesystem::path> copies;
  for (const auto& e : std::filesystem::directory_iterator(f.dir.path())) {
    if (e.path().filename().string().starts_with("quorel.db.bak.")) copies.push_back(e.path());
  }
  ASSERT_EQ(copies.size(), 1u);
  auto copy = test::open_test_pool(copies[0]);
  auto conn = test::value_or_fail(copy->acquire());
  auto tables = [&](std::string_view name) {
    return test::value_or_fail(conn->query_value<std::int64_t>(
                                   "SELECT count(*) FROM sqlite_master WHERE type='table' AND name = ?1", name))
        .value_or(-1);
  };
  EXPECT_EQ(tables("_pending_default_admin"), 0);
  EXPECT_EQ(tables("individual_contact"), 0);
  EXPECT_EQ(test::value_or_fail(conn->query_value<std::int64_t>("SELECT count(*) FROM activities")).value_or(-1), 3);
}

// A legacy file is copied before the pool opens it (which turns it to WAL); the adoption then
// takes no second copy. Files that are not legacy, and the Skip policy, get none.
TEST(Upgrade, ALegacyFileIsCopiedBeforeThePoolFirstWritesToIt) {
  test::TempDir dir;
  const auto path = dir / "quorel.db";
  const auto options = db::sqlite_connect_options(path, test::kTestDbKey);
  auto journal_mode = [&] {
    auto c = test::value_or_fail(db::Connection::open(db::OpenOptions{path, false, test::kTestDbKey, {}, 0}));
    return test::value_or_fail(c.query_value<std::string>("PRAGMA journal_mode")).value_or("");
  };
  auto copies = [&] {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      n += e.path().filename().string().starts_with("quorel.db.bak.");
    return n;
  };
  {
    auto c = test::value_or_fail(db::Connection::open(db::OpenOptions{path, true, test::kTestDbKey, {}, 0}));
    ASSERT_TRUE(c.execute_batch(legacy_sql()));
  }
  ASSERT_EQ(journal_mode(), "delete");

  auto skipped = db::backup_before_adoption(options, LegacyPolicy::Skip);
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_FALSE(*skipped);
  auto copied = db::backup_before_adoption(options, LegacyPolicy::Heal);
  ASSERT_TRUE(copied) << copied.error();
  ASSERT_TRUE(*copied);
  EXPECT_EQ(copies(), 1u);
  EXPECT_EQ(journal_mode(), "delete") << "nothing written before the copy";

  auto pool = test::value_or_fail(db::Pool::open(options));
  auto r = db::upgrade_schema(pool, path, mig::all(), LegacyPolicy::Heal, *copied);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->backup_path, *copied);
  EXPECT_EQ(copies(), 1u);

  auto again = db::backup_before_adoption(options, LegacyPolicy::Heal);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again) << "a versioned file is not copied";
}

TEST(Upgrade, VersionedDriftIsRepaired) {
  test::FixtureDb f;
  ASSERT_TRUE(upgrade(f));
  f.run("ALTER TABLE individuals DROP COLUMN service_note;");
  test::LogCapture logs;
  auto r = upgrade_ok(f);
  EXPECT_EQ(r.state, InstallState::Versioned);
  EXPECT_EQ(r.drift_repaired, Strings{"individuals.service_note"});
  EXPECT_EQ(logs.count("versioned database is structurally behind its catalog"), 1u);
  EXPECT_EQ(logs.count(R"(drift="[\"individuals.service_note\"]")"), 1u);
  EXPECT_EQ(f.scalar("SELECT count(*) FROM pragma_table_info('individuals') WHERE name = 'service_note'"), 1);
  ASSERT_TRUE(r.backup_path);
  EXPECT_TRUE(db::is_up_to_date(upgrade_ok(f)));
}

// After version 6 SQLite stores screens as CREATE TABLE "screens"; a build that put the old kind
// CHECK back leaves drift that only a rebuild of that quoted table repairs.
TEST(Upgrade, DriftInQuotedTableIsRebuilt) {
  test::FixtureDb f;
  ASSERT_TRUE(upgrade(f));
  f.run("INSERT INTO screens (name, kind, mode, access_code, password_enc, password_nonce, kdf_salt) "
        "VALUES ('s', 'live_feed', 'local', 'c1', x'00', x'00', x'00')");
  auto baseline = test::value_or_fail(db::load_baseline_schema(kBaseline));
  auto old = std::find_if(baseline.begin(), baseline.end(), [](auto& t) { return t.name == "screens"; });
  replace_table(f, "screens", old->sql);
  ASSERT_TRUE(table_sql(f, "screens").starts_with("CREATE TABLE \"screens\""));

  auto r = upgrade_ok(f);
  EXPECT_EQ(r.drift_repaired, Strings{"screens CHECK"});
  EXPECT_NE(table_sql(f, "screens").find("'service_tracking'"), std::string::npos);
  EXPECT_EQ(f.column("SELECT access_code FROM screens"), "c1");
  EXPECT_EQ(f.scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('idx_screens_enabled_kind', 'idx_screens_mode')"), 2);
}

// A CHECK whose words differ only in letter case is the same constraint: nothing is reported as
// drift, so nothing is reported as repaired.
TEST(Upgrade, CheckLetterCaseIsNoDrift) {
  test::FixtureDb f;
  ASSERT_TRUE(upgrade(f));
  auto sql = table_sql(f, "users");
  for (auto at = sql.find("CHECK"); at != std::string::npos; at = sql.find("CHECK", at)) sql.replace(at, 5, "check");
  replace_table(f, "users", sql);
  auto r = upgrade_ok(f);
  EXPECT_TRUE(r.drift_repaired.empty());
  EXPECT_TRUE(db::is_up_to_date(r)) << db::debug_text(r);
}

TEST(Upgrade, NewerVersionsAreNeverRepairedTowardsAnOlderCatalog) {
  test::FixtureDb f;
  ASSERT_TRUE(upgrade(f));
  f.run("ALTER TABLE individuals DROP COLUMN service_note;"
        "INSERT INTO schema_migrations (version, description, checksum) VALUES (12, 'newer', 'x');");
  auto r = upgrade_ok(f);
  EXPECT_EQ(r.migrate.unknown_versions, V{12});
  EXPECT_TRUE(r.drift_repaired.empty());
  EXPECT_EQ(f.scalar("SELECT count(*) FROM pragma_table_info('individuals') WHERE name = 'service_note'"), 0);
}

TEST(Upgrade, EmptyCatalogFailsBeforeTouchingTheFile) {
  test::FixtureDb f;
  auto r = upgrade(f, LegacyPolicy::Heal, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "empty migration catalog");
  EXPECT_FALSE(f.has_table("schema_migrations"));
}

TEST(Upgrade, ReportDebugForm) {
  UpgradeReport r;
  r.state = InstallState::Legacy;
  r.adoption = LegacyAdoption{LegacyAdoption::AssumedBaseline{"QUOREL_ASSUME_SCHEMA_BASELINE"}};
  r.migrate.applied = {2, 3};
  r.migrate.skipped = {1};
  r.backup_path = std::filesystem::path("C:\\d\\quorel.db.bak.1");
  r.pruned_backups = {std::filesystem::path("/d/old")};
  r.drift_repaired = {"screens CHECK"};
  EXPECT_EQ(db::debug_text(r),
            "UpgradeReport { state: Legacy, adoption: Some(AssumedBaseline { reason: \"QUOREL_ASSUME_SCHEMA_BASELINE\" }), "
            "migrate: MigrateReport { applied: [2, 3], skipped: [1], checksum_mismatches: [], unknown_versions: [], "
            "out_of_order: [] }, backup_path: Some(\"C:\\\\d\\\\quorel.db.bak.1\"), pruned_backups: [\"/d/old\"], "
            "drift_repaired: [\"screens CHECK\"] }");
  EXPECT_EQ(db::debug_text(LegacyAdoption{LegacyAdoption::Skipped{"QUOREL_DISABLE_SCHEMA_RECONCILE"}}),
            "Skipped { reason: \"QUOREL_DISABLE_SCHEMA_RECONCILE\" }");
  EXPECT_TRUE(db::debug_text(LegacyAdoption{LegacyAdoption::Reconciled{}}).starts_with("Reconciled(ReconcileReport { "));

  UpgradeReport quiet;
  quiet.state = InstallState::Versioned;
  quiet.migrate.skipped = {1, 2};
  EXPECT_TRUE(db::is_up_to_date(quiet));
  quiet.pruned_backups = {"x"};
  EXPECT_FALSE(db::is_up_to_date(quiet));
}

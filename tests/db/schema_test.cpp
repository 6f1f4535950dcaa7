// The schema the six versions produce on a fresh file.
#include "db/migrations/runner.hpp"
#include "db/schema_read.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

using namespace quorel;
using namespace quorel::db::migrations;

namespace {

class Schema : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = test::open_test_pool(dir_ / "quorel.db");
    conn_.emplace(test::value_or_fail(pool_->acquire()));
  }
  void migrate(const std::vector<MigrationEntry>& catalog) {
    auto r = run_migrations(**conn_, catalog);
    ASSERT_TRUE(r) << r.error().text();
  }
  db::Connection& c() { return **conn_; }
  std::vector<std::string> columns(const std::string& table) {
    std::vector<std::string> out;
    EXPECT_TRUE(c().for_each("SELECT name FROM pragma_table_info(?1)", [&](const db::Statement& s) { out.push_back(s.get<std::string>(0)); }, table));
    return out;
  }
  bool ok(std::string_view sql) { return c().execute_batch(sql).has_value(); }
  std::int64_t scalar(std::string_view sql) { return test::value_or_fail(c().query_value<std::int64_t>(sql)).value_or(-1); }

  test::TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
  std::optional<db::PooledConnection> conn_;
};

std::vector<MigrationEntry> first(std::size_t n) { return {all().begin(), all().begin() + static_cast<long>(n)}; }

}  // namespace

TEST_F(Schema, PeopleColumnsGrowFromNineteenToTwentyFour) {
  migrate(first(1));
  EXPECT_EQ(columns("individuals").size(), 19u);
  migrate(all());
  const std::vector<std::string> want = {
      "uuid", "full_name", "full_name_plain", "full_name_masked_override", "identity_number", "identity_number_plain",
      "identity_number_masked_override", "individual_type", "source", "deleted_at", "merged_into_uuid", "merged_at",
      "visible_weekdays", "show_in_planning", "sort_order", "default_lesson_kind_id", "fetched_at", "updated_at",
      "plain_updated_at", "service_id", "service_note", "return_service_mode", "return_service_id", "return_note"};
  EXPECT_EQ(columns("individuals"), want);
  const std::vector<std::string> students = {"id", "plan_id", "student_zuv_uuid", "student_identity_number",
                                             "student_external_id", "service_id", "service_note",
                                             "return_service_mode", "return_service_id", "return_note"};
  EXPECT_EQ(columns("plan_students"), students);
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE type='index' AND name IN "
                   "('idx_individuals_service','idx_plan_students_service','idx_screens_enabled_kind','idx_screens_mode')"),
            4);
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name = 'screens_new'"), 0);
  // The fresh schema has every table of the baseline plus services, and nothing else.
  EXPECT_EQ(test::value_or_fail(db::read_schema(c())).size(), 24u);
}

TEST_F(Schema, SeedsOfAFreshDatabase) {
  migrate(all());
  std::vector<std::string> kinds;
  ASSERT_TRUE(c().for_each(
      "SELECT id, name, camera_check, flexible, ifnull(color, 'NULL'), break_minutes, is_builtin, sort_order, "
      "color_on_time IS NULL AND color_incomplete IS NULL AND color_absent IS NULL, active FROM lesson_kinds ORDER BY id",
      [&](const db::Statement& s) {
        std::string row;
        for (int i = 0; i < s.column_count(); ++i) row += (i ? "|" : "") + s.get<std::string>(i);
        kinds.push_back(row);
      }));
  EXPECT_EQ(kinds, (std::vector<std::string>{"1|BKDS|1|0|NULL|10|1|0|1|1", "2|Evde Eğitim|0|0|amber|60|1|1|1|1",
                                             "3|Polis Vakfı|0|0|sky|60|1|2|1|1", "4|Özel|0|1|violet|10|1|3|1|1"}));
  EXPECT_EQ(scalar("SELECT count(*) FROM app_settings"), 1);
  EXPECT_EQ(scalar("SELECT contact_phone_enabled FROM app_settings WHERE id = 1"), 1);
  EXPECT_EQ(scalar("SELECT early_start_max_minutes + 100 * early_finish_ignore_educator_exit FROM app_settings"), 115);
  EXPECT_EQ(scalar("SELECT count(*) FROM auto_sync_jobs WHERE enabled = 0 AND triggers = '[]' AND weekdays = 127 "
                   "AND last_run_status = '' AND job IN ('import','saat')"),
            2);
}

TEST_F(Schema, ChecksAndKeysRefuseBadRows) {
  migrate(all());
  struct Case {
    std::string_view sql;
    bool accepted;
  } cases[] = {
      {"INSERT INTO app_settings (id) VALUES (2)", false},
      {"UPDATE app_settings SET grid_minutes = 45", false},
      {"UPDATE app_settings SET polling_interval_seconds = 0", false},
      {"UPDATE app_settings SET external_provider = 'lila'", true},
      {"UPDATE app_settings SET external_provider = 'wecos'", false},
      {"INSERT INTO lesson_kinds (name) VALUES ('BKDS')", false},
      {"INSERT INTO users (username, display_name, password_hash) VALUES ('Ali', 'Ali', 'h')", true},
      {"INSERT INTO users (username, display_name, password_hash) VALUES ('ali', 'ali', 'h')", false},
      {"INSERT INTO person_merge_candidates (person_a_uuid, person_b_uuid, evidence, evidence_fingerprint) VALUES ('b', 'a', 'e', 'f')", false},
      {"INSERT INTO plans (start_at, end_at, actual_source) VALUES ('2026-01-01', '2026-01-01', 'guess')", false},
      {"INSERT INTO plans (start_at, end_at, actual_source) VALUES ('2026-01-01', '2026-01-01', NULL)", true},
      {"INSERT INTO day_compute_overrides (date, late_start_max_minutes) VALUES ('2026-01-01', 121)", false},
      {"INSERT INTO notifications_sent (plan_id, kind, for_date) VALUES (1, 'no_checkout', 'd')", true},
      {"INSERT INTO notifications_sent (plan_id, kind, for_date) VALUES (1, 'no_checkout', 'd')", false},
      {"INSERT INTO individuals (uuid, full_name) VALUES ('p', 'P')", true},
      {"INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, server_updated_at) VALUES ('a', 'p', 'enter', 't', 't', 't')", false},
      {"INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, server_updated_at) VALUES ('a', 'p', 'entry', 't', 't', 't')", true},
      {"DELETE FROM individuals WHERE uuid = 'p'", false},
      {"INSERT INTO screens (name, kind, mode, access_code, password_enc, password_nonce, kdf_salt) VALUES ('s', 'service_tracking', 'local', 'c1', x'00', x'00', x'00')", true},
  };
  for (const auto& cs : cases) EXPECT_EQ(ok(cs.sql), cs.accepted) << cs.sql;
}

TEST_F(Schema, VersionSixWidensTheScreenKindsAndKeepsEveryRow) {
  migrate(first(5));
  const char* insert =
      "INSERT INTO screens (name, kind, mode, access_code, password_enc, password_nonce, kdf_salt) "
      "VALUES ('s', ?1, 'local', ?2, x'0102', x'03', x'04')";
  ASSERT_TRUE(c().execute(insert, "plan_control", "c1"));
  EXPECT_FALSE(c().execute(insert, "service_tracking", "c2"));
  migrate(all());
  EXPECT_EQ(scalar("SELECT count(*) FROM screens WHERE id = 1 AND access_code = 'c1' AND password_enc = x'0102'"), 1);
  EXPECT_TRUE(c().execute(insert, "service_tracking", "c2"));
}

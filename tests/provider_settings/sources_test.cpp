// The lesson sources against the real peers' stand-ins: the TDS responder for Yo-Peck, the
// loopback Lila server, a scratch MariaDB for eÇop and the loopback WEÇOS.
#include "db/pool.hpp"
#include "fakes/lila_server.hpp"
#include "fakes/tds_server.hpp"
#include "fakes/wecos_server.hpp"
#include "plan_import/providers.hpp"
#include "plan_import/wecos_session.hpp"
#include "support/db.hpp"
#include "support/mariadb_suite.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace quorel::plan_import {
void PrintTo(const PlanImportError& e, std::ostream* os) { *os << plan_import_error_log_text(e); }
}  // namespace quorel::plan_import

namespace {

using namespace quorel;
using namespace quorel::plan_import;
namespace chr = std::chrono;

Date on_day(int y, unsigned m, unsigned day) { return chr::year(y) / chr::month(m) / chr::day(day); }

std::vector<std::string> people_keys(const ProviderLessons& r) {
  std::vector<std::string> out;
  for (const auto& p : r.people) out.push_back(p.key.kind + ":" + p.key.external_id + ":" + p.full_name);
  return out;
}

config::Key32 source_key() {
  config::Key32 k;
  k.fill(3);
  return k;
}

TEST(YopeckSource, ReadsARangeAsImportLessons) {
  fakes::FakeTdsServer fake;
  fake.exec(R"(
    INSERT INTO dbo.MerSaat VALUES (1, '1899-12-30 08:30:45.0000000', NULL), (2, '1899-12-30 08:30:45.0000000', NULL),
                                   (4, NULL, NULL);
    INSERT INTO dbo.personel VALUES (12, 'Ayşe', NULL, ' 12345678901 ');
    INSERT INTO dbo.student VALUES (5, 'Ali', 'Veli', NULL), (9, 'Can', 'Su', '  '), (12, 'Eda', 'Su', '111');
    INSERT INTO dbo.timetable VALUES
      ('2024-03-05 00:00:00.0000000', 1, 12, 12, 0, NULL, NULL, NULL, NULL, '  '),
      ('2024-03-05 00:00:00.0000000', 1, 12, 5, 0, NULL, NULL, NULL, NULL, NULL),
      ('2024-03-05 00:00:00.0000000', 1, 12, 9, 0, NULL, NULL, NULL, NULL, NULL),
      ('2024-03-05 00:00:00.0000000', 2, 12, 5, 0, NULL, NULL, NULL, ' Oda 1 ', ' Grup A '),
      ('2024-03-05 00:00:00.0000000', 2, 12, 5, 0, NULL, NULL, NULL, ' Oda 1 ', ' Grup A '),
      ('2024-03-05 00:00:00.0000000', 4, 12, 9, 0, NULL, NULL, NULL, NULL, NULL),
      ('2024-03-06 10:00:00.0000000', 1, 12, 5, 0, NULL, NULL, NULL, NULL, NULL))");
  std::string address = "127.0.0.1:" + std::to_string(fake.port());
  ProviderAccess access{address + "/YOPECK", fake.user(), fake.password()};

  auto r = test::run_async(yopeck_fetch_lessons(access, on_day(2024, 3, 5), on_day(2024, 3, 6)));
  ASSERT_TRUE(r) << plan_import_error_log_text(r.error());
  ASSERT_EQ(r->lessons.size(), 2u);  // the hour without a start and the later-than-midnight row stay out
  EXPECT_EQ(r->lessons[0], (ImportLesson{"2024-03-05|1|12", on_day(2024, 3, 5), "08:30", "09:10", {"educator", "12"},
                                         {{"student", "5"}, {"student", "9"}, {"student", "12"}}, "Bireysel", "",
                                         ""}));
  EXPECT_EQ(r->lessons[1].students, (std::vector<PersonKey>{{"student", "5"}, {"student", "5"}}));
  EXPECT_EQ(r->lessons[1].session_name, "Grup A");
  EXPECT_EQ(r->lessons[1].classroom, "Oda 1");
  EXPECT_EQ(people_keys(*r), (std::vector<std::string>{"educator:12:Ayşe", "student:5:Ali Veli", "student:9:Can Su",
                                                        "student:12:Eda Su"}));
  EXPECT_EQ(r->people[0].identity_number, "12345678901");
  EXPECT_EQ(r->people[2].identity_number, "");

  auto empty = test::run_async(yopeck_fetch_lessons(access, on_day(2024, 3, 6), on_day(2024, 3, 5)));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->lessons.empty() && empty->people.empty());

  struct Failure {
    ProviderAccess access;
    PlanImportError::Kind kind;
    std::string message_start;
  };
  const Failure failures[] = {
      {{address, fake.user(), fake.password()}, PlanImportError::Kind::login_failed,
       std::string(yopeck::kYopeckMissingDatabase)},
      {{address + "/YOPECK", fake.user(), "yanlış"}, PlanImportError::Kind::login_failed, "Login failed for user"},
  };
  auto before = fake.received().size();
  for (const auto& f : failures) {
    auto e = test::run_async(yopeck_fetch_lessons(f.access, on_day(2024, 3, 5), on_day(2024, 3, 5)));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, f.kind);
    EXPECT_TRUE(e.error().message.starts_with(f.message_start)) << e.error().message;
  }
  EXPECT_EQ(fake.received().size(), before);  // neither failure ran a statement
}

TEST(LilaSource, DayAndRangeOverOneSignIn) {
  fakes::FakeLilaServer fake(fakes::FakeLilaServer::Generation::v4);
  fake.set_students({{1001, "", "Ali Veli", "11111111111"}, {1002, "", "Can Su", ""}});
  fake.set_educators({{2001, "", "Ayşe Öğretmen", "22222222222"}});
  fake.set_hour_definitions({{"1. Ders", "9", "00", "Birinci"}});
  fake.set_lessons({{1, "2025-01-29", "09:00", "09:40", "1. Ders", 2001, {1001, 1002}, ""},
                    {2, "2025-01-30", "23:30", "00:10", "23:30-00:10", 2001, {1002}, ""}});
  ProviderAccess access{fake.app_url(), "kurum", "lila-parola"};

  auto day = test::run_async(lila_fetch_lessons(access, on_day(2025, 1, 29)));
  ASSERT_TRUE(day) << plan_import_error_log_text(day.error());
  ASSERT_EQ(day->lessons.size(), 1u);
  EXPECT_EQ(day->lessons[0].date, on_day(2025, 1, 29));
  EXPECT_EQ(day->lessons[0].start, "09:00");
  EXPECT_EQ(day->lessons[0].educator.kind, "educator");
  EXPECT_FALSE(day->lessons[0].educator.external_id.empty());
  EXPECT_EQ(day->lessons[0].students.size(), 2u);
  EXPECT_EQ(day->people.size(), 3u);

  auto range = test::run_async(lila_fetch_range_lessons(access, on_day(2025, 1, 29), on_day(2025, 1, 30)));
  ASSERT_TRUE(range) << plan_import_error_log_text(range.error());
  ASSERT_EQ(range->lessons.lessons.size(), 2u);
  EXPECT_EQ(range->lessons.lessons[1].end, "00:10");
  EXPECT_EQ(range->lessons.people.size(), 3u);  // the second lesson names no one new
  EXPECT_EQ(fake.login_count(), 2u);            // one sign-in per call

  auto refused = test::run_async(lila_fetch_lessons(ProviderAccess{fake.app_url(), "kurum", "yanlış"}, on_day(2025, 1, 29)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, PlanImportError::Kind::login_failed);
  EXPECT_FALSE(refused.error().message.starts_with("login failed: ")) << refused.error().message;

  auto unreachable =
      test::run_async(lila_fetch_lessons(ProviderAccess{"http://127.0.0.1:1", "kurum", "x"}, on_day(2025, 1, 29)));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind, PlanImportError::Kind::provider);
  // No generation answers there: the detection's own failure, with its display prefix.
  EXPECT_TRUE(unreachable.error().message.starts_with("login page parse failed: ")) << unreachable.error().message;
}

TEST(LilaSource, V6RangesWithoutPlannedEducatorsAreEmpty) {
  fakes::FakeLilaServer fake(fakes::FakeLilaServer::Generation::v6);
  fakes::seed_lila_fixture(fake);
  ProviderAccess access{fake.base_url(), "kurum", "lila-parola"};
  // A Sunday, a free week, and a range whose only lessons are on its first day.
  auto sunday = test::run_async(lila_fetch_lessons(access, on_day(2025, 2, 9)));
  ASSERT_TRUE(sunday) << plan_import_error_log_text(sunday.error());
  EXPECT_TRUE(sunday->lessons.empty());
  auto week = test::run_async(lila_fetch_range_lessons(access, on_day(2025, 2, 10), on_day(2025, 2, 16)));
  ASSERT_TRUE(week) << plan_import_error_log_text(week.error());
  EXPECT_TRUE(week->lessons.lessons.empty());
  EXPECT_TRUE(week->unreadable.empty());
  auto busy = test::run_async(lila_fetch_range_lessons(access, on_day(2025, 1, 30), on_day(2025, 1, 31)));
  ASSERT_TRUE(busy) << plan_import_error_log_text(busy.error());
  EXPECT_EQ(busy->lessons.lessons.size(), 2u);
  EXPECT_TRUE(fake.refusals().empty()) << fake.refusals()[0];
}

class EcopSource : public test::MariadbSuite {
 protected:
  void SetUp() override {
    server->clear_tables();
    server->exec(R"(USE ecop;
      INSERT INTO dersadlar VALUES (1, ' Matematik ');
      INSERT INTO snfkart VALUES (1, '5-A');
      INSERT INTO perkart VALUES (7, 'Ayşe Öğretmen', '12345678901');
      INSERT INTO ogrkart VALUES (11, 'Ali', 'Veli', '11111111111'), (12, NULL, 'Yıldız', NULL);
      INSERT INTO dnm_trp VALUES (15, '2024-03-05', '09:40:00', 1, 7, 1, 1), (16, '2024-03-06', '23:40', 0, NULL, NULL, NULL);
      INSERT INTO ogr_vtrp VALUES (15, 12), (15, 11), (15, 11))");
    pool = test::open_migrated_pool(dir / "q.db");
  }
  ProviderAccess access(std::string password = std::string(test::MariadbServer::kPassword)) const {
    return {"127.0.0.1:" + std::to_string(server->port()), std::string(test::MariadbServer::kUser), password};
  }
  std::expected<ProviderLessons, PlanImportError> fetch(ProviderAccess a, std::string transport, Date start, Date end) {
    return test::run_async(ecop_fetch_lessons(pool, source_key(), std::move(a), std::move(transport), start, end));
  }
  test::TempDir dir;
  std::shared_ptr<db::Pool> pool;
};

TEST_F(EcopSource, MysqlForEveryTransportButExactlyWeb) {
  for (std::string transport : {"mysql", "Web", " web", ""}) {
    auto r = fetch(access(), transport, on_day(2024, 3, 5), on_day(2024, 3, 6));
    ASSERT_TRUE(r) << transport << ": " << plan_import_error_log_text(r.error());
    ASSERT_EQ(r->lessons.size(), 2u) << transport;
    EXPECT_EQ(r->lessons[0], (ImportLesson{"15", on_day(2024, 3, 5), "09:40", "10:20", {"educator", "7"},
                                           {{"student", "11"}, {"student", "12"}}, "Matematik", "5-A", ""}));
    EXPECT_EQ(r->lessons[1].educator, (PersonKey{"educator", ""}));
    EXPECT_EQ(r->lessons[1].end, "00:20");
    EXPECT_EQ(people_keys(*r), (std::vector<std::string>{"educator:7:Ayşe Öğretmen", "student:11:Ali Veli",
                                                          "student:12:Yıldız"}));
  }
  auto day = fetch(access(), "mysql", on_day(2024, 3, 6), on_day(2024, 3, 6));
  ASSERT_TRUE(day);
  EXPECT_EQ(day->lessons.size(), 1u);

  auto denied = fetch(access("yanlış"), "mysql", on_day(2024, 3, 5), on_day(2024, 3, 5));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind, PlanImportError::Kind::login_failed);
  EXPECT_NE(denied.error().message.find("Access denied"), std::string::npos) << denied.error().message;
  EXPECT_FALSE(denied.error().message.starts_with("eÇop")) << denied.error().message;

  server->exec("USE ecop; DROP TABLE ogr_vtrp");
  auto broken = fetch(access(), "mysql", on_day(2024, 3, 5), on_day(2024, 3, 5));
  server->exec("USE ecop; CREATE TABLE ogr_vtrp (VD_ID BIGINT, OgrID BIGINT)");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, PlanImportError::Kind::provider);
  EXPECT_NE(broken.error().message.find("ogr_vtrp"), std::string::npos) << broken.error().message;
}

TEST_F(EcopSource, WebThroughTheStoredWecosSession) {
  fakes::FakeWecosServer wecos;
  test::ScopedEnv url("QUOREL_WECOS_URL", wecos.base_url() + "/");
  wecos.set_students(R"({"aaData":[[1,"Ali  Veli","a","b","c","d","e","f","g","h","i","j","k","l","m","n","o","11111111111","9"]]})");
  wecos.set_staff(R"({"aaData":[]})");
  wecos.set_lessons("05-03-2026", R"({"aaData":[
      [1,"","05-03-2026","09:00","0","7","Ayşe Öğretmen",[{"OgrAdi":"ali veli"},{"OgrAdi":"Veli  Can"}],"5-A","Mat","","","","","","","L1"]],
    "rowAttributes":[{"PerID":7}]})");

  // No stored session: refused before any request to WEÇOS, whatever login is typed.
  auto none = fetch(access(), "web", on_day(2026, 3, 5), on_day(2026, 3, 5));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), PlanImportError::login_failed("WEÇOS oturumu yok"));
  EXPECT_TRUE(wecos.log().empty());

  ASSERT_TRUE(store_wecos_session(*pool, source_key(), "u-123", "K42"));
  auto r = fetch(ProviderAccess{}, "web", on_day(2026, 3, 5), on_day(2026, 3, 5));
  ASSERT_TRUE(r) << plan_import_error_log_text(r.error());
  ASSERT_EQ(r->lessons.size(), 1u);
  EXPECT_EQ(r->lessons[0].external_id, "L1");
  EXPECT_EQ(r->lessons[0].students, (std::vector<PersonKey>{{"student", "11111111111"}, {"student", "VELI CAN"}}));

  wecos.set_mode(fakes::FakeWecosServer::Mode::expired);
  auto expired = fetch(ProviderAccess{}, "web", on_day(2026, 3, 5), on_day(2026, 3, 5));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), PlanImportError::login_failed("WEÇOS oturumu doldu"));
}

}  // namespace

// The range fetch through each provider's real stand-in, with the people resolved against a real
// database: the TDS responder (Yo-Peck), a scratch MariaDB (eÇop over MySQL), the loopback WEÇOS
// (eÇop over the web) and Lila for the name judged before any request.
#include "fakes/lila_server.hpp"
#include "fakes/tds_server.hpp"
#include "fakes/wecos_server.hpp"
#include "plan_import/import.hpp"
#include "plan_import/provider_settings.hpp"
#include "plan_import/wecos_session.hpp"
#include "support/db.hpp"
#include "support/mariadb_fixture.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace quorel::test {
namespace {

using plan_import::Date;
using plan_import::ImportFetchResult;
using plan_import::PlanImportError;
using plan_import::ProviderAccess;

Date on_day(int y, unsigned m, unsigned d) { return std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d); }

class ProviderRange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mariadb = std::make_unique<MariadbServer>(); }
  static void TearDownTestSuite() { mariadb.reset(); }
  void SetUp() override {
    pool = open_migrated_pool(dir / "q.db");
    key.fill(5);
    auto c = value_or_fail(pool->acquire());
    // Ali is known by his plain identity number, Ayşe by her plain name.
    ASSERT_TRUE(c->execute("INSERT INTO individuals (uuid, full_name, full_name_plain, identity_number_plain, "
                           "individual_type) VALUES ('ali', '***', 'Başka Ad', '11111111111', 1), "
                           "('ayse', '***', 'Ayşe Öğretmen', NULL, 2)"));
  }
  std::expected<ImportFetchResult, PlanImportError> fetch(const std::string& provider, ProviderAccess access,
                                                          Date first, Date last) {
    return run_async(plan_import::fetch_provider_range(provider, pool, key, std::move(access), first, last));
  }
  // The resolved uuid of the first person named so, or "-".
  static std::string uuid_of(const ImportFetchResult& r, const std::string& name) {
    for (const auto& p : r.people)
      if (p.full_name == name) return p.resolved_uuid.value_or("-");
    return "?";
  }

  static inline std::unique_ptr<MariadbServer> mariadb;
  TempDir dir;
  std::shared_ptr<db::Pool> pool;
  config::Key32 key;
};

TEST_F(ProviderRange, YopeckOverTds) {
  fakes::FakeTdsServer tds;
  tds.exec(R"(
    INSERT INTO dbo.MerSaat VALUES (1, '1899-12-30 09:00:00.0000000', NULL);
    INSERT INTO dbo.personel VALUES (12, 'Ayşe', 'Öğretmen', NULL);
    INSERT INTO dbo.student VALUES (5, 'Ali', 'Veli', '11111111111'), (9, 'Can', 'Su', NULL);
    INSERT INTO dbo.timetable VALUES
      ('2024-03-05 00:00:00.0000000', 1, 12, 5, 0, NULL, NULL, NULL, NULL, NULL),
      ('2024-03-06 00:00:00.0000000', 1, 12, 5, 0, NULL, NULL, NULL, NULL, NULL),
      ('2024-03-06 00:00:00.0000000', 1, 12, 9, 0, NULL, NULL, NULL, NULL, NULL))");
  ProviderAccess access{"127.0.0.1:" + std::to_string(tds.port()) + "/YOPECK", tds.user(), tds.password()};
  auto r = fetch("yopeck", access, on_day(2024, 3, 5), on_day(2024, 3, 6));
  ASSERT_TRUE(r) << plan_import::plan_import_error_log_text(r.error());
  EXPECT_EQ(r->lessons.size(), 2u);
  EXPECT_EQ(r->people.size(), 3u);  // Ali on both days, once
  EXPECT_EQ(uuid_of(*r, "Ali Veli"), "ali");
  EXPECT_EQ(uuid_of(*r, "Ayşe Öğretmen"), "ayse");
  EXPECT_EQ(uuid_of(*r, "Can Su"), "-");
  EXPECT_TRUE(r->unreadable.empty());
  // A reversed range reaches the server as given and finds nothing.
  auto reversed = fetch("yopeck", access, on_day(2024, 3, 6), on_day(2024, 3, 5));
  ASSERT_TRUE(reversed);
  EXPECT_TRUE(reversed->lessons.empty());

  // A failing resolution fails the whole fetch, even with no people at all.
  auto c = value_or_fail(pool->acquire());
  ASSERT_TRUE(c->execute("DROP TABLE external_person_links"));
  auto broken = fetch("yopeck", access, on_day(2024, 3, 6), on_day(2024, 3, 5));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, PlanImportError::Kind::internal);
}

TEST_F(ProviderRange, EcopOverMysqlAndOverTheWeb) {
  mariadb->clear_tables();
  mariadb->exec(MariadbServer::kOneLesson);
  ASSERT_TRUE(plan_import::set_ecop_transport(*pool, "mysql"));
  ProviderAccess access{"127.0.0.1:" + std::to_string(mariadb->port()), std::string(MariadbServer::kUser),
                        std::string(MariadbServer::kPassword)};
  auto r = fetch("ecop", access, on_day(2024, 3, 5), on_day(2024, 3, 5));
  ASSERT_TRUE(r) << plan_import::plan_import_error_log_text(r.error());
  ASSERT_EQ(r->lessons.size(), 1u);
  EXPECT_EQ(uuid_of(*r, "Ali Veli"), "ali");
  EXPECT_EQ(uuid_of(*r, "Ayşe Öğretmen"), "ayse");
  EXPECT_TRUE(r->unreadable.empty());

  fakes::FakeWecosServer wecos;
  ScopedEnv url("QUOREL_WECOS_URL", wecos.base_url() + "/");
  wecos.set_students(R"({"aaData":[[1,"Ali  Veli","a","b","c","d","e","f","g","h","i","j","k","l","m","n","o","11111111111","9"]]})");
  wecos.set_staff(R"({"aaData":[]})");
  wecos.set_lessons("05-03-2026", R"({"aaData":[
      [1,"","05-03-2026","09:00","0","7","Ayşe Öğretmen",[{"OgrAdi":"ali veli"}],"5-A","Mat","","","","","","","L1"]],
    "rowAttributes":[{"PerID":7}]})");
  ASSERT_TRUE(plan_import::set_ecop_transport(*pool, "web"));
  ASSERT_TRUE(plan_import::store_wecos_session(*pool, key, "u-123", "K42"));
  auto web = fetch("ecop", ProviderAccess{}, on_day(2026, 3, 5), on_day(2026, 3, 5));
  ASSERT_TRUE(web) << plan_import::plan_import_error_log_text(web.error());
  ASSERT_EQ(web->lessons.size(), 1u);
  EXPECT_EQ(web->lessons[0].external_id, "L1");
  EXPECT_EQ(uuid_of(*web, "Ayşe Öğretmen"), "ayse");
}

TEST_F(ProviderRange, NamesJudgedByteForByteBeforeAnyRequest) {
  fakes::FakeLilaServer lila(fakes::FakeLilaServer::Generation::v4);
  ProviderAccess access{lila.app_url(), "kurum", "lila-parola"};
  for (const char* name : {"Lila", "lila ", "", "LILA"}) {
    auto r = fetch(name, access, on_day(2025, 1, 1), on_day(2025, 1, 2));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), PlanImportError::unknown_provider()) << name;
    auto d = run_async(plan_import::fetch_provider_day(name, pool, key, access, on_day(2025, 1, 1)));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), PlanImportError::unknown_provider());
  }
  EXPECT_EQ(lila.login_count(), 0u);
}

}  // namespace
}  // namespace quorel::test

// eÇop lesson hours over MySQL against a scratch MariaDB server, with the day's people and plans
// in a real SQLCipher file.
#include "auto_sync/run.hpp"
#include "db/log_capture.hpp"
#include "lesson_hours/ecop_saat.hpp"
#include "lesson_hours/service.hpp"
#include "saat/fixture.hpp"
#include "support/mariadb_suite.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace quorel::test::saat {
namespace {

class EcopSaat : public MariadbSuite {
 protected:
  void SetUp() override {
    server->clear_tables();
    // 21: Ali at 09:10 (planned 09:00 locally) -> update 09:00; 22: Eda at 10:00 -> same;
    // 23: no student -> unmatched; 24, 25: other days.
    server->exec(R"(USE ecop;
      INSERT INTO perkart VALUES (7, 'Ayşe Öğretmen', NULL), (8, 'Can Hoca', NULL);
      INSERT INTO ogrkart VALUES (11, 'Ali', 'Veli', NULL), (12, 'Eda', 'Su', NULL);
      INSERT INTO dnm_trp VALUES (21, '2025-03-10', '09:10:00', 0, 7, NULL, NULL),
                                 (22, '2025-03-10', '10:00:00', 0, 8, NULL, NULL),
                                 (23, '2025-03-10', '12:00:00', 0, 8, NULL, NULL),
                                 (24, '2025-03-11', '10:00:00', 0, 8, NULL, NULL),
                                 (25, '2025-03-12', '10:00:00', 0, 8, NULL, NULL);
      INSERT INTO ogr_vtrp VALUES (21, 11), (22, 12), (24, 12))");
    pool_ = open_migrated_pool(dir_ / "quorel.db");
    seed_local_day(*pool_);
    link_student(*pool_, "ecop", "11", "s1");
    link_student(*pool_, "ecop", "12", "s2");
    run_sql(*pool_, "UPDATE app_settings SET ecop_transport = 'mysql'");
    store_login(*pool_, kSaatKey, "ecop", "127.0.0.1:" + std::to_string(server->port()),
                std::string(MariadbServer::kUser), std::string(MariadbServer::kPassword));
  }
  std::expected<std::vector<lesson_hours::SaatPreviewRow>, std::string> preview() {
    return run_async(lesson_hours::saat_preview(pool_, kSaatKey, year{2025} / 3 / 10, ProviderKind::Ecop));
  }
  std::optional<std::string> saat(int id) {
    return server->scalar("SELECT CAST(Saat AS CHAR) FROM ecop.dnm_trp WHERE VD_ID = " + std::to_string(id));
  }
  TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
};

TEST_F(EcopSaat, PreviewApplyAndPreviewAgain) {
  auto rows = preview();
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].id, "21");
  EXPECT_EQ((*rows)[0].current, "09:10");
  EXPECT_EQ((*rows)[0].action, "update");
  EXPECT_EQ((*rows)[0].proposed, "09:00");
  EXPECT_EQ((*rows)[0].ogrenci_ad, "Ali Veli");
  EXPECT_EQ((*rows)[1].action, "same");
  EXPECT_EQ((*rows)[2].action, "unmatched");
  EXPECT_EQ((*rows)[2].ogrenci_ad, "");

  auto results = run_async(lesson_hours::saat_apply(
      pool_, kSaatKey, ProviderKind::Ecop,
      {{"21", "21", "2025-03-10", "09:00"},
       {"24", "24", "2025-03-11", "09:30"},    // another date
       {"25", "25", "2025-03-10", "09:30"},    // a lesson the apply day does not hold
       {"22", "22", "2025-03-10", "10:00"},    // already right
       {"23", "23", "2025-03-10", "9h"}}));
  ASSERT_TRUE(results) << results.error();
  const std::string not_found = "kayıt bulunamadı (gün değişmiş olabilir)";
  EXPECT_EQ(*results, (std::vector<SaatApplyResult>{{"21", true, ""},
                                                    {"24", false, not_found},
                                                    {"25", false, not_found},
                                                    {"22", true, ""},
                                                    {"23", false, "bad proposed time: input contains invalid characters"}}));
  EXPECT_EQ(saat(21), "09:00:00");
  EXPECT_EQ(saat(24), "10:00:00");
  EXPECT_EQ(saat(25), "10:00:00");

  auto again = preview();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)[0].action, "same");
}

TEST_F(EcopSaat, TheTransportPicksTheRouteAndTheLoginIsItsOwn) {
  run_sql(*pool_, "DELETE FROM provider_credentials");
  EXPECT_EQ(preview(), std::unexpected(std::string("no_credentials")));
  // "web" reads the stored WEÇOS session instead of the eÇop login.
  run_sql(*pool_, "UPDATE app_settings SET ecop_transport = 'web'");
  EXPECT_EQ(preview(), std::unexpected(std::string("WEÇOS oturumu yok")));
  EXPECT_EQ(run_async(lesson_hours::saat_apply(pool_, kSaatKey, ProviderKind::Ecop, {})),
            std::unexpected(std::string("WEÇOS oturumu yok")));
}

// The lesson-hour walk names each day it takes and each day's failure by its step: the preview
// (the first day's login is refused) or the write (the second session of the day is refused).
TEST_F(EcopSaat, TheWalkLogsEachDayAndWhichStepFailed) {
  LogCapture logs("debug");
  server->exec("ALTER USER 'ecop'@'127.0.0.1' WITH MAX_CONNECTIONS_PER_HOUR 1; FLUSH USER_RESOURCES");
  struct Reset {
    const MariadbServer& s;
    ~Reset() { s.exec("ALTER USER 'ecop'@'127.0.0.1' WITH MAX_CONNECTIONS_PER_HOUR 0; FLUSH USER_RESOURCES"); }
  } reset{*server};
  // 2025-03-09: the one session of the hour reads the day (it has no rows). 2025-03-10: its
  // preview has no session left.
  auto walked = run_async(auto_sync::apply_saat_range(pool_, kSaatKey, ProviderKind::Ecop, year{2025} / 3 / 9,
                                                      year{2025} / 3 / 10));
  ASSERT_TRUE(walked) << walked.error();
  EXPECT_EQ(walked->days, 2u);
  EXPECT_EQ(walked->day_errors, 1u);
  EXPECT_EQ(logs.count("auto_sync saat: 2025-03-09 işleniyor"), 1u);
  EXPECT_EQ(logs.count("auto_sync saat: 2025-03-10 işleniyor"), 1u);
  EXPECT_EQ(logs.count("auto_sync saat: 2025-03-10 önizleme hatası: eÇop "), 1u) << ::testing::PrintToString(logs.lines());

  // A fresh hour: the preview of 2025-03-10 takes the one session, its write has none.
  server->exec("FLUSH USER_RESOURCES");
  walked = run_async(auto_sync::apply_saat_range(pool_, kSaatKey, ProviderKind::Ecop, year{2025} / 3 / 10,
                                                 year{2025} / 3 / 10));
  ASSERT_TRUE(walked) << walked.error();
  EXPECT_EQ(walked->day_errors, 1u);
  EXPECT_EQ(walked->applied, 0u);
  EXPECT_EQ(logs.count("auto_sync saat: 2025-03-10 yazma hatası: eÇop "), 1u) << ::testing::PrintToString(logs.lines());
  EXPECT_EQ(saat(21), "09:10:00");
}

// The server stops while the second row's write is on its way, through the write's time-out and the
// reconnect that would settle it: the first row was written, so a retry pass follows, and the
// second row must keep its unknown outcome rather than be written again (and fail otherwise).
TEST_F(EcopSaat, ARowWhoseWriteOutcomeIsUnknownIsNotWrittenAgain) {
  auto cfg = ecop::ecop_config_from_url("127.0.0.1:" + std::to_string(server->port()), std::string(MariadbServer::kUser),
                                        std::string(MariadbServer::kPassword));
  cfg.statement_timeout_seconds = 1;
  cfg.connect_timeout_seconds = 1;
  auto conn = run_async(ecop::ecop_connect(cfg));
  ASSERT_TRUE(conn) << conn.error().text();
  const auto day = year{2025} / 3 / 10;
  auto route = lesson_hours::ecop_saat_row_route(*conn, day);
  std::vector<std::string> writes;
  struct Resume {
    const MariadbServer& s;
    bool paused = false;
    ~Resume() {
      if (paused) s.resume();
    }
  } resume{*server};
  route.write = [&, real = route.write](const ApplyItemView& row, lesson_hours::SaatTime start)
      -> runtime::awaitable<std::expected<void, lesson_hours::SaatWriteFailure>> {
    writes.push_back(row.id);
    if (row.id == "23" && !resume.paused) {
      server->pause();
      resume.paused = true;
    }
    co_return co_await real(row, start);
  };
  // 21 moves from 09:10 and 23 from 12:00, both earlier: 21 is written first.
  const std::vector<ApplyItemView> items{{"23", "23", "2025-03-10", "11:50"}, {"21", "21", "2025-03-10", "09:00"}};
  auto results = run_async(lesson_hours::apply_saat_rows(items, day, route), seconds(60));
  EXPECT_EQ(writes, (std::vector<std::string>{"21", "23"}));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].id, "23");
  EXPECT_FALSE(results[0].ok);
  EXPECT_TRUE(results[0].message.starts_with("eÇop yazmasının sonucu bilinmiyor: ")) << results[0].message;
  EXPECT_TRUE(results[0].message.ends_with("; kayıt sonradan değişebilir")) << results[0].message;
  EXPECT_EQ(results[1], (SaatApplyResult{"21", true, std::string(lesson_hours::kSaatNotVerified)}));
}

}  // namespace
}  // namespace quorel::test::saat

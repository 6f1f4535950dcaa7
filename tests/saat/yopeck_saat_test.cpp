// The Yo-Peck lesson hours end to end: the loopback TDS responder holds the timetable, a real
// SQLCipher file the people, links and plans of the day; the desktop commands on top.
#include "audit/entry.hpp"
#include "commands/lesson_hours.hpp"
#include "core/app.hpp"
#include "core/state.hpp"
#include "db/log_capture.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/tds_server.hpp"
#include "lesson_hours/records.hpp"
#include "lesson_hours/service.hpp"
#include "lesson_hours/yopeck_saat.hpp"
#include "runtime/runtime.hpp"
#include "saat/fixture.hpp"
#include "support/commands.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorel::test::saat {
namespace {

std::string error_text(const commands::CommandReply& r) { return r ? "ok: " + *r : r.error().text(); }

constexpr year_month_day kDate{year{2025}, month{3}, day{10}};

class YopeckSaat : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = open_migrated_pool(dir_ / "quorel.db");
    seed_local_day(*pool_);
    link_student(*pool_, "yopeck", "345", "s1");
    link_student(*pool_, "yopeck", "346", "s2");
    link_student(*pool_, "yopeck", "349", "s4");
    seed_yopeck(tds);
    store_login(*pool_, kSaatKey, "yopeck", address(), tds.user(), tds.password());
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(tds.port()) + "/" + tds.database(); }
  std::expected<std::vector<lesson_hours::SaatPreviewRow>, std::string> preview() {
    return run_async(lesson_hours::saat_preview(pool_, kSaatKey, kDate, ProviderKind::Yopeck));
  }
  std::expected<std::vector<SaatApplyResult>, std::string> apply(std::vector<ApplyItemView> items) {
    return run_async(lesson_hours::saat_apply(pool_, kSaatKey, ProviderKind::Yopeck, std::move(items)));
  }
  std::optional<std::string> held(const std::string& column, const std::string& date, int saat, int stno) {
    return tds.scalar("SELECT " + column + " FROM dbo.timetable WHERE Tarih = '" + date +
                      " 00:00:00.0000000' AND SaatKodu = " + std::to_string(saat) + " AND stno = " +
                      std::to_string(stno));
  }
  std::size_t updates_sent() {
    std::size_t n = 0;
    for (const auto& r : tds.received())
      if (r.sql.starts_with("UPDATE")) ++n;
    return n;
  }

  TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
  fakes::FakeTdsServer tds;
};

TEST_F(YopeckSaat, PreviewGivesEveryRecordItsOutcomeInProviderOrder) {
  auto rows = preview();
  ASSERT_TRUE(rows) << rows.error();
  struct Want {
    std::string id, current, action;
    std::optional<std::string> proposed;
    bool low_confidence;
  };
  const std::vector<Want> want{{"2025-03-10|1|12|345", "09:10", "update", "09:00", false},
                               {"2025-03-10|1|13|348", "09:20", "locked", "09:00", true},
                               {"2025-03-10|2|12|346", "10:00", "same", "10:00", false},
                               {"2025-03-10|2|13|347", "10:00", "unmatched", std::nullopt, false},
                               {"2025-03-10|3|13|349", "11:00", "no_actual", std::nullopt, false}};
  ASSERT_EQ(rows->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& r = (*rows)[i];
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(r.id, want[i].id);
    EXPECT_EQ(r.save_ref, want[i].id);
    EXPECT_EQ(r.tarih, "2025-03-10");
    EXPECT_EQ(r.current, want[i].current);
    EXPECT_EQ(r.action, want[i].action);
    EXPECT_EQ(r.proposed, want[i].proposed);
    EXPECT_EQ(r.low_confidence, want[i].low_confidence);
  }
  EXPECT_EQ((*rows)[0].slot, "09:00");
  EXPECT_EQ((*rows)[0].ogrenci_ad, "Ali Veli");
  EXPECT_EQ((*rows)[0].personel_ad, "Ayşe Öğretmen");

  // A day Yo-Peck holds nothing for is an empty list, not an error.
  auto none = run_async(lesson_hours::saat_preview(pool_, kSaatKey, year{2025} / 3 / 12, ProviderKind::Yopeck));
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

TEST_F(YopeckSaat, ApplyWritesChecksAndRefusesRowsOfAnotherDateBeforeWriting) {
  auto results = apply({{"2025-03-10|1|12|345", "2025-03-10|1|12|345", "2025-03-10", "09:00"},
                        // Another date's row whose key names a row of the apply date all the same.
                        {"2025-03-10|2|12|346", "2025-03-10|2|12|346", "2025-03-11", "10:30"},
                        {"2025-03-11|2|12|346", "2025-03-11|2|12|346", "2025-03-11", "10:30"},
                        {"2025-03-10|1|13|348", "2025-03-10|1|13|348", "2025-03-10", "09:00"},
                        {"2025-03-10|2|13|347", "2025-03-10|2|13|347", "2025-03-10", "10:5x"},
                        {"2025-03-10|3|13|349", "2025-03-10|3|13|349", "2025-03-10", "11:00"}});
  ASSERT_TRUE(results) << results.error();
  const std::vector<SaatApplyResult> want{
      {"2025-03-10|1|12|345", true, ""},
      {"2025-03-10|2|12|346", false, "kayıt bulunamadı (gün değişmiş olabilir)"},
      {"2025-03-11|2|12|346", false, "kayıt bulunamadı (gün değişmiş olabilir)"},
      {"2025-03-10|1|13|348", false, "kayıt kilitli/faturalı — atlandı"},
      {"2025-03-10|2|13|347", false, "bad proposed time: trailing input"},
      {"2025-03-10|3|13|349", true, ""}};  // already held: no statement, checked all the same
  EXPECT_EQ(*results, want);
  EXPECT_EQ(updates_sent(), 1u);
  EXPECT_EQ(held("UyBassaat", "2025-03-10", 1, 345), "1899-12-30 09:00:00.0000000");
  EXPECT_EQ(held("UyBitsaat", "2025-03-10", 1, 345), "1899-12-30 09:40:00.0000000");
  EXPECT_EQ(held("UyBassaat", "2025-03-10", 2, 346), std::nullopt);
  EXPECT_EQ(held("UyBassaat", "2025-03-11", 2, 346), std::nullopt);

  auto again = preview();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)[0].action, "same");
  EXPECT_EQ((*again)[0].current, "09:00");
}

TEST_F(YopeckSaat, FailuresOfTheWholeCall) {
  auto bad_date = apply({{"x", "x", "2025-13-01", "09:00"}});
  EXPECT_EQ(bad_date, std::unexpected(std::string("bad tarih: input is out of range")));
  auto empty = apply({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(tds.received().empty());

  // A login that no longer opens under the key (one warning, without the password), then none.
  config::Key32 other{};
  store_login(*pool_, other, "yopeck", address(), tds.user(), tds.password());
  {
    LogCapture logs("warn");
    EXPECT_EQ(preview(), std::unexpected(std::string("credentials_error")));
    EXPECT_EQ(logs.count("yopeck credentials load failed: Internal(\"decryption error: "), 1u);
    EXPECT_EQ(logs.count(tds.password()), 0u);
  }
  run_sql(*pool_, "DELETE FROM provider_credentials");
  EXPECT_EQ(preview(), std::unexpected(std::string("no_credentials")));
  EXPECT_EQ(apply({}), std::unexpected(std::string("no_credentials")));

  // An unreachable server fails the date before anything local is read.
  store_login(*pool_, kSaatKey, "yopeck", "127.0.0.1:1/YOPECK", "u", "p");
  auto down = preview();
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().starts_with("bağlantı hatası: ")) << down.error();
}

TEST_F(YopeckSaat, StudentsResolveByLinkThenIdentityThenName) {
  lesson_hours::SaatLocalDay local;
  local.students = {{"s1", "Ali Veli", std::nullopt, std::string("Ali Veli"), std::nullopt},
                    {"s2", "ME* KA**", std::string("1*********1"), std::nullopt, std::string("10000000001")}};
  local.links = {{"1", std::nullopt}, {"2", std::string("gone")}, {"3", std::string("s1")}};
  auto record = [](std::int32_t stno, std::string name, std::optional<std::string> tc) {
    yopeck::YopeckSaatRecord r;
    r.students = {{std::move(name), std::move(tc), stno}};
    return r;
  };
  const std::vector<yopeck::YopeckSaatRecord> records{
      record(1, "Ali Veli", std::nullopt),          // ignored link: nobody, whatever the name
      record(2, "Ali Veli", std::string("10000000001")),  // link to nobody alive: identity number
      record(3, "Başka Ad", std::nullopt),          // link
      record(4, "ali  veli", std::nullopt),         // plain name only: uncertain
      record(-5, "Yok Böyle", std::nullopt)};
  auto map = lesson_hours::resolve_yopeck_students(records, local);
  EXPECT_FALSE(map.contains("1"));
  ASSERT_TRUE(map.contains("2"));
  EXPECT_EQ(map["2"].uuid, "s2");
  EXPECT_TRUE(map["2"].uncertain);  // the number agrees, the name does not
  EXPECT_EQ(map["3"].uuid, "s1");
  EXPECT_FALSE(map["3"].uncertain);
  EXPECT_EQ(map["4"].uuid, "s1");
  EXPECT_TRUE(map["4"].uncertain);
  EXPECT_FALSE(map.contains("-5"));
}

TEST_F(YopeckSaat, TheConfiguredProvider) {
  EXPECT_EQ(run_async(lesson_hours::load_external_provider(pool_)), std::unexpected(std::string("no_provider")));
  run_sql(*pool_, "UPDATE app_settings SET external_provider = 'yopeck'");
  EXPECT_EQ(run_async(lesson_hours::load_external_provider(pool_)), std::string("yopeck"));
}

// The desktop commands: the name picks the provider, the date is checked first, a write is audited.
class SaatCommands : public YopeckSaat {
 protected:
  void SetUp() override {
    YopeckSaat::SetUp();
    state->audit_sender->set(audit_channel.first);
  }
  void TearDown() override { rt.shutdown(); }
  void install() {
    state->pool->set(pool_);
    state->master_key->set(kSaatKey);
  }
  runtime::Runtime rt{2};
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  core::AppHandle app{state, std::make_shared<FakeShell>(), rt.executor(), runtime::system_clock()};
  std::pair<runtime::Sender<audit::AuditEntry>, runtime::Receiver<audit::AuditEntry>> audit_channel =
      runtime::unbounded_channel<audit::AuditEntry>();
};

TEST_F(SaatCommands, PreviewAndApplyThroughTheCommands) {
  // The database and the key are looked for before the date, which the preview words as its own.
  for (const char* date : {"2025-03-10", "2025-13-01"})
    EXPECT_EQ(error_text(call_command(app, "yopeck_saat_preview", {{"date", date}})), "pool_unavailable") << date;
  install();
  auto bad = call_command(app, "yopeck_saat_preview", {{"date", "2025-13-01"}});
  EXPECT_EQ(error_text(bad), "bad date: input is out of range");
  EXPECT_TRUE(tds.received().empty());

  auto rows = call_command(app, "yopeck_saat_preview", {{"date", "2025-03-10"}});
  ASSERT_TRUE(rows) << rows.error().text();
  auto parsed = nlohmann::json::parse(*rows);
  ASSERT_EQ(parsed.size(), 5u);
  EXPECT_TRUE(rows->starts_with(
            R"([{"id":"2025-03-10|1|12|345","save_ref":"2025-03-10|1|12|345","tarih":"2025-03-10","slot":"09:00",)"
            R"("ogrenci_ad":"Ali Veli","personel_ad":"Ayşe Öğretmen","current":"09:10","proposed":"09:00",)"
            R"("action":"update","low_confidence":false},)")) << *rows;
  EXPECT_TRUE(parsed[3]["proposed"].is_null());

  // The eÇop command does not follow the Yo-Peck login: it has its own (none here).
  run_sql(*pool_, "UPDATE app_settings SET ecop_transport = 'mysql'");
  EXPECT_EQ(error_text(call_command(app, "ecop_saat_preview", {{"date", "2025-03-10"}})), "no_credentials");

  nlohmann::json items = nlohmann::json::array(
      {{{"id", "2025-03-10|1|12|345"}, {"save_ref", "2025-03-10|1|12|345"}, {"tarih", "2025-03-10"}, {"proposed", "09:00"},
        {"action", "update"}},
       {"2025-03-10|1|13|348", "2025-03-10|1|13|348", "2025-03-10", "09:00"}});
  auto applied = call_command(app, "yopeck_saat_apply", {{"items", items}});
  ASSERT_TRUE(applied) << applied.error().text();
  EXPECT_EQ(*applied, R"([{"id":"2025-03-10|1|12|345","ok":true,"message":""},)"
                      R"({"id":"2025-03-10|1|13|348","ok":false,"message":"kayıt kilitli/faturalı — atlandı"}])");
  auto entry = audit_channel.second.try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event, "yopeck.saat_apply");
  EXPECT_EQ(entry->data, (nlohmann::json{{"submitted", 2}, {"applied", 1}}));

  // A failed apply records nothing.
  run_sql(*pool_, "DELETE FROM provider_credentials");
  EXPECT_EQ(error_text(call_command(app, "yopeck_saat_apply", {{"items", nlohmann::json::array()}})), "no_credentials");
  EXPECT_FALSE(audit_channel.second.try_recv());
}

}  // namespace
}  // namespace quorel::test::saat

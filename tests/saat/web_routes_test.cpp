// The six lesson-hour routes of the web API over loopback HTTP, on the Yo-Peck day of the fixture.
#include "audit/entry.hpp"
#include "db/log_capture.hpp"
#include "saat/fixture.hpp"
#include "web_api/signed_in_fixture.hpp"

#include <nlohmann/json.hpp>

namespace quorel::test::saat {
namespace {

class SaatRoutes : public SignedInWebTest {
 protected:
  void SetUp() override {
    SignedInWebTest::SetUp();
    seed_local_day(*pool_);
    link_student(*pool_, "yopeck", "345", "s1");
    seed_yopeck(tds);
  }
  void store_yopeck_login() {
    store_login(*pool_, state_->master_key, "yopeck", "127.0.0.1:" + std::to_string(tds.port()) + "/YOPECK",
                tds.user(), tds.password());
  }
  fakes::FakeTdsServer tds;
};

TEST_F(SaatRoutes, PreviewApplyAndPreviewAgain) {
  store_yopeck_login();
  auto r = post("yopeck_saat_preview", {{"date", "2025-03-10"}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto rows = nlohmann::json::parse(r.body);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0]["action"], "update");
  EXPECT_EQ(rows[0]["proposed"], "09:00");
  EXPECT_EQ(rows[2]["action"], "same");

  nlohmann::json item{{"id", rows[0]["id"]}, {"save_ref", rows[0]["save_ref"]}, {"tarih", rows[0]["tarih"]},
                      {"proposed", rows[0]["proposed"]}};
  nlohmann::json other_day{{"id", rows[2]["id"]}, {"save_ref", rows[2]["id"]}, {"tarih", "2025-03-11"},
                           {"proposed", "10:20"}};
  r = post("yopeck_saat_apply", {{"items", {item, other_day}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"([{"id":"2025-03-10|1|12|345","ok":true,"message":""},)"
                    R"x({"id":"2025-03-10|2|12|346","ok":false,"message":"kayıt bulunamadı (gün değişmiş olabilir)"}])x");
  auto entry = audit->try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event, "yopeck.saat_apply");
  EXPECT_EQ(entry->data.dump(), R"({"applied":1,"submitted":2})");
  EXPECT_EQ(tds.scalar("SELECT UyBassaat FROM dbo.timetable WHERE stno = 346 AND Tarih LIKE '2025-03-10%'"),
            std::nullopt);

  r = post("yopeck_saat_preview", {{"date", "2025-03-10"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(nlohmann::json::parse(r.body)[0]["action"], "same");

  // An empty list still runs the apply and is audited.
  r = post("yopeck_saat_apply", {{"items", nlohmann::json::array()}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "[]");
  entry = audit->try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->data.dump(), R"({"applied":0,"submitted":0})");
}

TEST_F(SaatRoutes, DatesLoginsAndFailures) {
  struct Case {
    std::string date, error;
  };
  for (const auto& c : std::vector<Case>{{"2025-13-01", "bad date: input is out of range"},
                                         {"2025-03", "bad date: premature end of input"},
                                         {"2025-03-10x", "bad date: trailing input"}}) {
    auto r = post("lila_saat_preview", {{"date", c.date}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, nlohmann::json({{"error", c.error}}).dump()) << c.date;
  }
  // No login stored: 400 and nothing contacted; no audit for a failed apply.
  EXPECT_EQ(post("yopeck_saat_preview", {{"date", "2025-03-10"}}).body, R"({"error":"no_credentials"})");
  auto r = post("lila_saat_apply", {{"items", nlohmann::json::array()}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"no_credentials"})");
  EXPECT_TRUE(tds.received().empty());
  EXPECT_FALSE(audit->try_recv());

  // Any other failure is the server's: logged, answered 500.
  store_login(*pool_, state_->master_key, "yopeck", "127.0.0.1:1/YOPECK", "u", "p");
  LogCapture logs("error");
  r = post("yopeck_saat_apply", {{"items", {{"a", "a", "2025-03-10", "09:00"}}}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"internal_error"})");
  EXPECT_EQ(logs.count("api iç hata: bağlantı hatası: "), 1u);

  EXPECT_EQ(post_json("/api/yopeck_saat_preview", R"({"date":"2025-03-10"})").status, 401);
  EXPECT_EQ(post("yopeck_saat_apply", {{"items", {{{"id", "a"}}}}}).status, 422);
}

}  // namespace
}  // namespace quorel::test::saat

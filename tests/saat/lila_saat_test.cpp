// Lila lesson hours in both server generations against the loopback Lila server, with the day's
// people and plans in a real SQLCipher file.
#include "fakes/lila_server.hpp"
#include "lesson_hours/service.hpp"
#include "saat/fixture.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace quorel::test::saat {
namespace {

using fakes::FakeLilaServer;

class LilaSaat : public ::testing::TestWithParam<FakeLilaServer::Generation> {
 protected:
  void SetUp() override {
    const std::string ali_guid = "00000001-0000-4000-8000-000000000001";
    fake.set_students({{1001, ali_guid, "Ali Veli", "10000001001"}, {1002, "00000001-0000-4000-8000-000000000002",
                                                                      "Zeki Yok", "10000001002"}});
    fake.set_educators({{2001, "00000002-0000-4000-8000-000000000001", "Ayşe Öğretmen", "10000002001"}});
    // Ali is planned locally at 09:00 (actual 09:00); Lila holds his lesson at 09:10.
    fake.set_lessons({{1, "2025-03-10", "09:10", "09:50", "09:10", 2001, {1001}, ""},
                      {2, "2025-03-10", "13:00", "13:40", "13:00", 2001, {1002}, ""},
                      {3, "2025-03-11", "09:10", "09:50", "09:10", 2001, {1001}, ""}});
    pool_ = open_migrated_pool(dir_ / "quorel.db");
    seed_local_day(*pool_);
    link_student(*pool_, "lila", GetParam() == FakeLilaServer::Generation::v4 ? "1001" : ali_guid, "s1");
    store_login(*pool_, kSaatKey, "lila", fake.base_url(), "kurum", "lila-parola");
  }
  std::expected<std::vector<lesson_hours::SaatPreviewRow>, std::string> preview() {
    return run_async(lesson_hours::saat_preview(pool_, kSaatKey, year{2025} / 3 / 10, ProviderKind::Lila));
  }
  FakeLilaServer fake{GetParam()};
  TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
};

TEST_P(LilaSaat, PreviewApplyAndPreviewAgain) {
  auto rows = preview();
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  const auto& ali = (*rows)[0];
  EXPECT_EQ(ali.slot, "09:10");
  EXPECT_EQ(ali.ogrenci_ad, "Ali Veli");
  EXPECT_EQ(ali.personel_ad, "Ayşe Öğretmen");
  EXPECT_EQ(ali.action, "update");
  EXPECT_EQ(ali.proposed, "09:00");
  EXPECT_FALSE(ali.low_confidence);
  EXPECT_EQ((*rows)[1].action, "unmatched");

  // The next day's record of the same lesson, handed over as if it were of another date.
  auto results = run_async(lesson_hours::saat_apply(pool_, kSaatKey, ProviderKind::Lila,
                                                    {{ali.id, ali.save_ref, "2025-03-10", "09:00"},
                                                     {ali.id + "x", ali.save_ref, "2025-03-11", "09:00"}}));
  ASSERT_TRUE(results) << results.error();
  EXPECT_EQ(*results, (std::vector<SaatApplyResult>{
                          {ali.id, true, ""}, {ali.id + "x", false, "kayıt bulunamadı (gün değişmiş olabilir)"}}));
  EXPECT_TRUE(fake.refusals().empty()) << fake.refusals()[0];

  auto again = preview();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)[0].action, "same");
  EXPECT_EQ((*again)[0].proposed, "09:00");
  if (GetParam() == FakeLilaServer::Generation::v6) {
    // In v6 the write moves the lesson itself; the next day's lesson stays where it was.
    EXPECT_EQ(fake.lesson(1)->start, "09:00");
    EXPECT_EQ(fake.lesson(3)->start, "09:10");
  } else {
    EXPECT_EQ((*again)[0].current, "09:00");
  }
}

TEST_P(LilaSaat, ADayWithoutLessonsPreviewsEmpty) {
  // Sunday the 9th: no educator is planned, which the v6 site answers with an empty list.
  auto rows = run_async(lesson_hours::saat_preview(pool_, kSaatKey, year{2025} / 3 / 9, ProviderKind::Lila));
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_TRUE(rows->empty());
  EXPECT_TRUE(fake.refusals().empty()) << fake.refusals()[0];
}

INSTANTIATE_TEST_SUITE_P(Generations, LilaSaat,
                         ::testing::Values(FakeLilaServer::Generation::v4, FakeLilaServer::Generation::v6),
                         [](const auto& info) {
                           return info.param == FakeLilaServer::Generation::v4 ? std::string("v4") : std::string("v6");
                         });

}  // namespace
}  // namespace quorel::test::saat

#include "fixture.hpp"
#include "pollers/fan_out.hpp"
#include "util/calendar.hpp"

using namespace quorel;
using namespace std::chrono;
using Strings = std::vector<std::string>;

namespace {

class FanOut : public test::PollerTest {
 protected:
  std::expected<void, std::string> merges(std::vector<pollers::MergeResult> list) {
    return test::run_async(pollers::fan_out_auto_merges(registry, *auto_compute, std::move(list), services));
  }
  static pollers::MergeResult merge(Strings dates, std::vector<std::int64_t> screens = {}) {
    pollers::MergeResult m;
    m.source_uuid = "local:a";
    m.target_uuid = "z";
    m.affected_dates = std::move(dates);
    m.affected_screen_ids = std::move(screens);
    return m;
  }
};

}  // namespace

TEST(FanOutDates, LocalDatesAtPlusThreeAndStrictPlainDates) {
  struct Case {
    std::string text;
    std::optional<std::string> local;
  };
  const Case cases[] = {{"2026-03-01T20:30:00Z", "2026-03-01"},
                        {"2026-03-01T21:30:00Z", "2026-03-02"},
                        {"2026-03-02T08:00:00+03:00", "2026-03-02"},
                        {"2026-03-02T23:30:00-05:00", "2026-03-03"},
                        {"2026-03-02", std::nullopt},
                        {"sabah", std::nullopt}};
  for (const auto& c : cases) {
    auto d = pollers::local_date_of(c.text);
    EXPECT_EQ(d ? std::optional(fmt::format("{:%F}", util::utc_tm(sys_days(*d)))) : std::nullopt, c.local) << c.text;
  }
  EXPECT_EQ(pollers::parse_plain_date("2024-02-29"), year_month_day(year(2024) / 2 / 29));
  for (auto bad : {"2025-02-29", "2026-3-01", "2026-03-01T00:00:00", "2026/03/01", "", "20x6-03-01"})
    EXPECT_FALSE(pollers::parse_plain_date(bad)) << bad;
}

TEST_F(FanOut, ActivityChangesWakeScreensThenSendEachLocalDateOnceAscending) {
  std::vector<db::Activity> list{record("a", "p", "2026-03-02T08:00:00+03:00"), record("b", "p", "2026-03-01T20:30:00Z"),
                                 record("c", "p", "2026-03-01T21:30:00Z"), record("d", "p", "yarın")};
  ASSERT_TRUE(pollers::fan_out_activity_changes(*registry, *auto_compute, list));
  EXPECT_EQ(producer->refreshes(), 1);
  EXPECT_EQ(sent_dates(), (Strings{"2026-03-01", "2026-03-02"}));

  // Unreadable times still wake the screens; an empty list touches nothing.
  ASSERT_TRUE(pollers::fan_out_activity_changes(*registry, *auto_compute, {list[3]}));
  EXPECT_EQ(producer->refreshes(), 2);
  EXPECT_TRUE(sent_dates().empty());
  ASSERT_TRUE(pollers::fan_out_activity_changes(*registry, *auto_compute, {}));
  EXPECT_EQ(producer->refreshes(), 2);

  dates_rx.reset();  // the worker has gone
  auto r = pollers::fan_out_activity_changes(*registry, *auto_compute, list);
  EXPECT_EQ(r.error(), "auto_compute_channel_closed");
  EXPECT_EQ(producer->refreshes(), 3) << "the producers were signalled before the dates";
}

TEST_F(FanOut, AutoMergesReloadTheirScreensSendTheirDatesAsWrittenThenWakeEveryScreen) {
  std::vector<std::int64_t> reloads;
  services.reload_screen = [&](std::shared_ptr<screens::ScreenRegistry> r,
                               std::int64_t id) -> runtime::awaitable<std::expected<void, std::string>> {
    EXPECT_EQ(r, registry);
    reloads.push_back(id);
    if (id == 7) co_return std::unexpected(std::string("screen row unreadable"));
    co_return std::expected<void, std::string>{};
  };
  test::LogCapture logs("warn");
  auto r = merges({merge({"2026-03-01", "dün", "2026-03-01"}, {7, 8}), merge({"2026-02-27"}, {9})});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(reloads, (std::vector<std::int64_t>{7, 8, 9}));
  EXPECT_EQ(sent_dates(), (Strings{"2026-03-01", "2026-03-01", "2026-02-27"})) << "list order, repeats kept";
  EXPECT_EQ(producer->refreshes(), 1);
  EXPECT_EQ(logs.count("merge sonrası ekran reload başarısız screen_id=7 error=\"screen row unreadable\""), 1u);

  ASSERT_TRUE(merges({}));
  EXPECT_EQ(producer->refreshes(), 1);

  dates_rx.reset();
  r = merges({merge({"2026-03-01"}, {}), merge({"2026-03-02"}, {11})});
  EXPECT_EQ(r.error(), "auto_compute_channel_closed");
  EXPECT_EQ(reloads.back(), 9) << "the merges after the closed channel are not handled";
  EXPECT_EQ(producer->refreshes(), 1) << "no final wake-up after a closed channel";
}

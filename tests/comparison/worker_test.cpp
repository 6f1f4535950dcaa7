// The auto-compute worker on a manual clock: coalescing of requests, the recompute, the notices
// and the delayed refresh; and its two pure steps.
#include "attendance/auto_compute.hpp"
#include "comparison/fixture.hpp"
#include "db/log_capture.hpp"
#include "runtime/runtime.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <atomic>
#include <mutex>

namespace quorel::test {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// A manual clock that counts the sleeps begun, so a test knows when the worker is back asleep.
class CountingClock : public runtime::Clock {
 public:
  steady_clock::time_point steady_now() const override { return inner.steady_now(); }
  system_clock::time_point system_now() const override { return inner.system_now(); }
  boost::asio::awaitable<void> sleep(nanoseconds d) override {
    ++sleeps;
    co_await inner.sleep(d);
  }
  runtime::ManualClock inner;
  std::atomic<int> sleeps{0};
};

class Worker : public DayDb {
 protected:
  void SetUp() override {
    DayDb::SetUp();
    attendance::AutoComputeNotify notify = [this](year_month_day d) -> runtime::awaitable<void> {
      std::lock_guard lk(mu);
      notices.emplace_back(d, clock->steady_now() - start);
      co_return;
    };
    sender.emplace(attendance::spawn_auto_compute_worker(rt.executor(), pool_, std::move(notify), {}, clock));
  }
  void TearDown() override {
    // Without senders the worker ends at its next wake-up; a refresh still asleep ends too.
    sender.reset();
    clock->inner.advance(300s);
    EXPECT_TRUE(eventually([&] { return clock->inner.sleepers() == 0; }, 5s));
    rt.shutdown();
  }
  // Sends a date and waits until the worker sleeps on it.
  void send(year_month_day d) {
    int before = clock->sleeps;
    sender->send(d);
    ASSERT_TRUE(eventually([&] { return clock->sleeps > before; }, 2s));
  }
  // One tick: the worker has handled it once it sleeps again; with nothing left pending it waits
  // on its channel instead, which the tests see through the notices they expect.
  void tick(milliseconds limit = 2s) {
    int before = clock->sleeps;
    clock->inner.advance(500ms);
    eventually([&] { return clock->sleeps > before; }, limit);
  }
  std::vector<std::pair<year_month_day, nanoseconds>> seen() {
    std::lock_guard lk(mu);
    return notices;
  }

  runtime::Runtime rt{2};
  std::shared_ptr<CountingClock> clock = std::make_shared<CountingClock>();
  steady_clock::time_point start = clock->steady_now();
  std::optional<attendance::AutoComputeSender> sender;
  std::mutex mu;
  std::vector<std::pair<year_month_day, nanoseconds>> notices;
};



TEST_F(Worker, ALoneRequestIsComputedAfterThreeQuietSeconds) {
  person("e1", 2);
  auto id = plan("09:00", "e1", {}, 2);
  send(kDay);
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_TRUE(seen().empty());
  tick();  // 3.0 s
  ASSERT_TRUE(eventually([&] { return seen().size() == 1; }, 5s));
  EXPECT_EQ(seen()[0].first, kDay);
  EXPECT_EQ(seen()[0].second, 3s);
  EXPECT_EQ(value<std::string>("SELECT actual_source FROM plans WHERE id = ?1", id), "assumed");
}

TEST_F(Worker, ADateRequestedAgainAndAgainIsComputedEveryTenSeconds) {
  // A filler date requested on every tick keeps something pending throughout, so the worker wakes
  // on every tick and the test knows when it has handled one. A request sent after tick i is read
  // at tick i + 1.
  const year_month_day filler{year{2025}, month{3}, day{1}};
  send(kDay);
  for (int i = 1; i <= 52; ++i) {
    // From 1 s on: due at 11 s, 21.5 s and 32 s, never when nothing else is pending.
    if (i >= 2) sender->send(filler);
    tick();
    if (i % 2 == 0 && i < 44) sender->send(kDay);  // every second for 22 s
  }
  std::vector<nanoseconds> of_day;
  for (const auto& [d, at] : seen())
    if (d == kDay) of_day.push_back(at);
  // Due by the longest wait at 10 s and, counted from the request read at 10.5 s, at 20.5 s; then
  // 3 s after the last request (read at 21.5 s).
  EXPECT_EQ(of_day, (std::vector<nanoseconds>{10s, 20500ms, 24500ms}));
}

TEST_F(Worker, AFailedRecomputeIsLoggedAndNotRetried) {
  exec("INSERT INTO plans (start_at, end_at) VALUES ('2025-03-10 sabah', 'x')");
  LogCapture logs("error");
  send(kDay);
  for (int i = 0; i < 6; ++i) tick();
  ASSERT_TRUE(eventually([&] { return logs.count("auto-compute actual failed") == 1; }, 5s));
  for (int i = 0; i < 8; ++i) tick(50ms);  // nothing pending: the worker waits on its channel
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(logs.count("auto-compute actual failed"), 1u);
  EXPECT_EQ(logs.count("comparison_auto"), 1u);
  EXPECT_EQ(logs.count("date=2025-03-10"), 1u);
}

TEST_F(Worker, ANoticeFollowsRightAfterAnActualStartWithinTwoMinutes) {
  const auto today = *attendance::local_today(clock->system_now());
  auto text_at = [&](seconds ahead) {
    return util::rfc3339_local(time_point_cast<nanoseconds>(clock->system_now() + 3s + ahead));
  };
  person("e1", 2);
  plan(text_at(90s), "e1", {}, 2);
  plan(text_at(100s), "e1", {}, 2);
  send(today);
  for (int i = 0; i < 6; ++i) tick();
  ASSERT_TRUE(eventually([&] { return seen().size() == 1; }, 5s));
  ASSERT_TRUE(eventually([&] { return clock->inner.sleepers() == 1; }, 2s));  // the refresh, not the worker
  clock->inner.advance(89s);
  eventually([&] { return seen().size() > 1; }, 200ms);
  EXPECT_EQ(seen().size(), 1u);
  clock->inner.advance(1s);
  ASSERT_TRUE(eventually([&] { return seen().size() == 2; }, 2s));
  EXPECT_EQ(seen()[1].second, 3s + 90s);
}

TEST_F(Worker, DatesPendingWhenEverySenderIsGoneAreDropped) {
  person("e1", 2);
  auto id = plan("09:00", "e1", {}, 2);
  send(kDay);
  sender.reset();
  for (int i = 0; i < 8; ++i) tick(50ms);  // the worker has ended: it never sleeps again
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(value<std::int64_t>("SELECT expected_start_at IS NULL FROM plans WHERE id = ?1", id), 1);
  EXPECT_EQ(clock->inner.sleepers(), 0u);
}

TEST(WorkerSteps, DueDatesAreQuietLongEnoughOrWaitedLongEnough) {
  const auto t0 = steady_clock::time_point{} + 1h;
  attendance::PendingDates pending{{kDay, {t0, t0 + 8s}}, {year{2025} / 3 / 11, {t0, t0}}};
  auto due = [&](nanoseconds at) { return attendance::collect_due_compute_dates(pending, t0 + at, 3s, 10s); };
  EXPECT_EQ(due(2500ms), std::vector<year_month_day>{});
  EXPECT_EQ(due(3s), std::vector<year_month_day>{year{2025} / 3 / 11});
  EXPECT_EQ(due(9500ms), std::vector<year_month_day>{year{2025} / 3 / 11});
  EXPECT_EQ(due(10s), (std::vector<year_month_day>{kDay, year{2025} / 3 / 11}));
}

TEST(WorkerSteps, TheNextActualStartCountsUpToTwoMinutesAhead) {
  const auto now = sys_days{kDay} + 7h;  // 10:00 at +03:00
  auto drafts_at = [](std::vector<std::optional<std::string>> starts) {
    std::vector<attendance::PlanDraft> out;
    for (auto& s : starts) {
      attendance::PlanDraft d;
      d.actual_start_at = s;
      out.push_back(d);
    }
    return out;
  };
  using attendance::next_actual_start_delay;
  EXPECT_EQ(next_actual_start_delay(drafts_at({day_time("10:01:40"), day_time("10:00:30")}), now), 30s);
  EXPECT_EQ(next_actual_start_delay(drafts_at({"2025-03-10T07:02:00Z"}), now), 120s);
  EXPECT_FALSE(next_actual_start_delay(drafts_at({"2025-03-10T10:02:00.5+03:00"}), now));
  EXPECT_FALSE(next_actual_start_delay(drafts_at({day_time("10:02:01"), day_time("09:59"), day_time("10:00"),
                                                  std::nullopt, "sonra"}),
                                       now));
}

TEST(DateReader, OneReaderForEveryDateArgument) {
  const std::pair<const char*, const char*> refused[] = {
      {"2025-03-10T00:00", "trailing input"},      {"2025-03-100", "trailing input"},
      {"2025-03", "premature end of input"},       {"", "premature end of input"},
      {"202-03-10", "input contains invalid characters"}, {"2025/03/10", "input contains invalid characters"},
      {"2025-02-30", "input is out of range"},     {"2025-13-01", "input is out of range"},
      {"2025-00-10", "input is out of range"},
  };
  for (auto [text, error] : refused) {
    auto r = util::parse_date_checked(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
  EXPECT_EQ(util::parse_date_checked("2025-3-4"), year{2025} / 3 / 4);
  EXPECT_EQ(util::parse_date_checked("2024-02-29"), year{2024} / 2 / 29);
}

}  // namespace
}  // namespace quorel::test

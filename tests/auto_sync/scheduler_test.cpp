// The scheduler on a clock the test moves: each trigger fires once a day at the first wake-up at or
// after its time, only on the job's weekdays and only while enabled; a taken permit postpones a
// trigger to the next wake-up; a changed row is seen at the next wake-up.
#include "auto_sync/scheduler.hpp"

#include "auto_sync/lock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace quorel::test {
namespace {

namespace chr = std::chrono;
using namespace std::chrono_literals;

class Scheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = open_migrated_pool(dir / "q.db");
    // Wednesday 2025-03-12, 07:59 at +03:00.
    clock->set_system_now(chr::sys_days{chr::year{2025} / 3 / 12} + 4h + 59min);
  }
  void TearDown() override {
    task.abort();
    EXPECT_TRUE(test::eventually([&] { return task.is_finished(); }));
    rt.shutdown();
  }
  void store(const std::string& job, bool enabled, const std::string& triggers, int weekdays = 127) {
    auto c = value_or_fail(pool->acquire());
    ASSERT_TRUE(c->execute("UPDATE auto_sync_jobs SET enabled = ?1, triggers = ?2, weekdays = ?3 WHERE job = ?4",
                           enabled, triggers, weekdays, job));
  }
  void start() {
    auto run = [this](auto_sync::AutoSyncJob job, std::uint8_t span) -> runtime::awaitable<void> {
      std::lock_guard lk(m);
      runs.push_back(job.job + "/" + std::to_string(span));
      co_return;
    };
    task = runtime::spawn(rt.executor(), auto_sync::auto_sync_scheduler(clock, pool, run));
    settle();
  }
  // Waits until the scheduler sleeps again with its next wake-up still ahead.
  void settle() {
    const bool asleep = test::eventually([&] {
      auto next = clock->until_next_wake();
      return clock->sleepers() == 1 && next && *next > 0ns;
    });
    if (!asleep) FAIL() << "the scheduler did not go back to sleep";
  }
  void tick(int times = 1) {
    for (int i = 0; i < times; ++i) {
      clock->advance(30s);
      settle();
    }
  }
  std::vector<std::string> taken() {
    std::lock_guard lk(m);
    return std::exchange(runs, {});
  }

  TempDir dir;
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  runtime::Runtime rt{2};
  runtime::TaskHandle task;
  std::mutex m;
  std::vector<std::string> runs;
};

TEST_F(Scheduler, FiresOncePerTriggerAndRetriesWhenBusy) {
  store("import", true, R"([{"time":"08:00","span_days":2},{"time":"07:00","span_days":1}])");
  store("saat", false, R"([{"time":"08:00","span_days":0}])");
  start();
  tick();  // 07:59:30
  EXPECT_TRUE(taken().empty());
  tick();  // 08:00: the 07:00 trigger had passed before the start and is not made up
  EXPECT_EQ(taken(), (std::vector<std::string>{"import/2"}));
  tick(4);
  EXPECT_TRUE(taken().empty());

  // A change is read at the next wake-up; a held permit postpones the run.
  store("saat", true, R"([{"time":"08:03","span_days":1}])");
  auto permit = auto_sync::try_provider_operation();
  ASSERT_TRUE(permit);
  tick(2);  // 08:03
  EXPECT_TRUE(taken().empty());
  permit.reset();
  tick();
  EXPECT_EQ(taken(), (std::vector<std::string>{"saat/1"}));
  tick(2);
  EXPECT_TRUE(taken().empty());
}

TEST_F(Scheduler, WeekdaysAndTheNextDay) {
  // Every day but Wednesday (bit 2).
  store("import", true, R"([{"time":"08:00","span_days":0}])", 127 & ~(1 << 2));
  start();
  tick(4);
  EXPECT_TRUE(taken().empty());
  // Thursday 08:00 is the next run.
  clock->advance(24h - 2min);
  settle();
  tick(4);
  EXPECT_EQ(taken(), (std::vector<std::string>{"import/0"}));
}

}  // namespace
}  // namespace quorel::test

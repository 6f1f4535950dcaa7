#include "util/calendar.hpp"
#include "sync_fixture.hpp"
#include "zuv/verify.hpp"

using namespace quorel;
using namespace std::chrono;

namespace {

sys_seconds at(int y, int mo, int d, int h, int mi, int s = 0) {
  return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s);
}

using Counters = std::vector<std::uint64_t>;
Counters counters(const zuv::VerifyOutcome& o) {
  return {o.days, o.scanned, o.missing, o.inserted, o.pages, o.people_written};
}

class Verify : public test::ZuvSyncTest {
 protected:
  void SetUp() override {
    test::ZuvSyncTest::SetUp();
    clock->set_system_now(at(2025, 3, 4, 12, 0));  // 15:00 local
  }
  std::expected<zuv::VerifyOutcome, std::string> verify(std::uint32_t days) {
    return test::run_async(zuv::verify_zuv_activities(pool_, *client, days, services, clock));
  }
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
};

}  // namespace

TEST(VerifyWindow, DaysAreClampedAndTheWindowOpensAtLocalMidnight) {
  EXPECT_EQ(zuv::clamp_verify_days(0), 1u);
  EXPECT_EQ(zuv::clamp_verify_days(1), 1u);
  EXPECT_EQ(zuv::clamp_verify_days(365), 365u);
  EXPECT_EQ(zuv::clamp_verify_days(366), 366u);
  EXPECT_EQ(zuv::clamp_verify_days(400), 366u);
  // 01:30 local time is 22:30 UTC of the day before; the window opens at 00:00 local today.
  EXPECT_EQ(zuv::local_midnight_plus_days(at(2025, 3, 3, 22, 30), 1), at(2025, 3, 3, 21, 0));
  EXPECT_EQ(zuv::local_midnight_plus_days(at(2025, 3, 3, 20, 30), 1), at(2025, 3, 2, 21, 0));
  EXPECT_EQ(zuv::local_midnight_plus_days(at(2025, 3, 3, 22, 30), 3), at(2025, 3, 1, 21, 0));
}

TEST(VerifyWindow, StampsShowTheFractionThatIsThere) {
  auto t = system_clock::time_point(at(2025, 3, 4, 12, 0));
  EXPECT_EQ(util::rfc3339_utc(t), "2025-03-04T12:00:00+00:00");
  EXPECT_EQ(util::rfc3339_utc(t + milliseconds(120)), "2025-03-04T12:00:00.120+00:00");
  EXPECT_EQ(util::rfc3339_utc(t + microseconds(5)), "2025-03-04T12:00:00.000005+00:00");
}

// Both lists are read back to the window start; stored activities are skipped, the rest stored
// under their people (a placeholder for one nobody knows), oldest first, with one stamp.
TEST_F(Verify, CountersOfARun) {
  person("p1", "Ayşe");
  activity("stored", "p1", "entry", "2025-03-04T10:00:00+03:00");
  auto manual = test::activity_record("m1", "ghost", "2025-03-04T11:00:00+03:00");
  manual.is_matched_manually = true;
  server.set_individuals({test::person_record("p1", "Ayşe")});
  server.set_activities({
      test::activity_record("stored", "p1", "2025-03-04T10:00:00+03:00"),
      test::activity_record("new-9", "p1", "2025-03-04T09:00:00+03:00"),
      test::activity_record("at-start", "p1", "2025-03-04T00:00:00+03:00"),
      test::activity_record("before", "p1", "2025-03-03T23:59:59+03:00"),
      test::activity_record("older", "p1", "2025-03-01T08:00:00+03:00"),
      test::activity_record("bad-time", "p1", "sabah"),
      manual,
  });
  auto r = verify(1);
  ASSERT_TRUE(r) << r.error();
  // days, scanned, missing, inserted, pages, people written
  EXPECT_EQ(counters(*r), (Counters{1, 4, 3, 3, 2, 1}));
  std::vector<std::string> order;
  for (const auto& a : r->missing_activities) {
    order.push_back(a.uuid);
    EXPECT_EQ(a.local_inserted_at, "2025-03-04T12:00:00+00:00");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"at-start", "new-9", "m1"}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities"), 4);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities WHERE uuid IN ('before', 'older', 'bad-time')"), 0);
  EXPECT_EQ(name_of("ghost"), "");

  // A second run finds nothing missing and calls for no people.
  auto again = verify(0);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(counters(*again), (Counters{1, 4, 0, 0, 2, 0}));
  EXPECT_TRUE(again->missing_activities.empty());
}

// More days reach further back; a failed page ends the run with the client's error and stores
// nothing.
TEST_F(Verify, SpanAndFailure) {
  person("p1", "Ayşe");
  server.set_activities({test::activity_record("a", "p1", "2025-03-04T09:00:00+03:00"),
                         test::activity_record("b", "p1", "2025-03-02T09:00:00+03:00"),
                         test::activity_record("c", "p1", "2025-02-20T09:00:00+03:00")});
  server.script("/api/activities/individual-activity/",
                {fakes::FakeResponse::json(R"({"detail":"x"})", 502)});
  auto failed = verify(3);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("bad status 502")) << failed.error();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities"), 0);
  auto r = verify(3);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(counters(*r), (Counters{3, 2, 2, 2, 2, 0}));
}

// The lesson watcher: which lessons are due (a table over drafts), and passes over a real day
// that record each situation once, raise it and push it, signed, to a loopback mobile service.
#include "comparison/fixture.hpp"
#include "db/log_capture.hpp"
#include "fakes/mobile_service.hpp"
#include "mobile/watcher.hpp"
#include "net/http_client.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "util/calendar.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

namespace quorel::mobile {
namespace {

using namespace std::chrono_literals;
using attendance::LessonOutcome;

attendance::PlanDraft watcher_draft(std::int64_t id, std::string start, std::string end, LessonOutcome educator,
                                    std::vector<LessonOutcome> students = {}, bool camera = true) {
  attendance::PlanDraft d;
  d.plan_id = id;
  d.start_at = *util::parse_rfc3339(start);
  d.end_at = *util::parse_rfc3339(end);
  d.educator.display_name = "Öğretmen " + std::to_string(id);
  d.educator.status = educator;
  for (auto s : students) {
    attendance::DraftParticipant p;
    p.status = s;
    d.students.push_back(p);
  }
  d.lesson_kind.camera_check = camera;
  return d;
}

TEST(MobileWatcherDue, KindsByStatusTimeAndLessonKind) {
  const auto now = util::parse_rfc3339("2025-03-10T10:00:00+03:00")->instant;
  const std::string before = "2025-03-10T09:00:00+03:00", after = "2025-03-10T11:00:00+03:00";
  struct Case {
    const char* name;
    attendance::PlanDraft draft;
    std::vector<std::string> kinds;
  };
  const std::vector<Case> cases{
      {"absent after the start", watcher_draft(1, before, after, LessonOutcome::absent), {"educator_absent"}},
      {"absent before the start", watcher_draft(2, after, after, LessonOutcome::absent), {}},
      {"absent, start exactly now", watcher_draft(3, "2025-03-10T07:00:00Z", after, LessonOutcome::absent),
       {"educator_absent"}},
      {"both after the end", watcher_draft(4, before, before, LessonOutcome::absent, {LessonOutcome::incomplete}),
       {"educator_absent", "no_checkout"}},
      {"a student incomplete, educator on time",
       watcher_draft(5, before, before, LessonOutcome::on_time, {LessonOutcome::on_time, LessonOutcome::incomplete}),
       {"no_checkout"}},
      {"incomplete before the end", watcher_draft(6, before, after, LessonOutcome::incomplete), {}},
      {"students absent, late, exempt",
       watcher_draft(7, before, before, LessonOutcome::late,
                     {LessonOutcome::absent, LessonOutcome::late, LessonOutcome::on_time, LessonOutcome::exempt}),
       {}},
      {"not camera-checked", watcher_draft(8, before, before, LessonOutcome::absent, {LessonOutcome::incomplete}, false),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> kinds;
    for (const auto& due : collect_due_notifications(now, {c.draft})) {
      EXPECT_EQ(due.plan_id, c.draft.plan_id);
      EXPECT_EQ(due.educator_display, c.draft.educator.display_name);
      EXPECT_EQ(due.start_at, c.draft.start_at);
      kinds.push_back(due.kind);
    }
    EXPECT_EQ(kinds, c.kinds);
  }
}

constexpr fakes::FakeMobileService::Key kWatcherKey = {0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42,
                                                       0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42,
                                                       0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42,
                                                       0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42};

class MobileWatcherPass : public test::DayDb {
 protected:
  void SetUp() override {
    DayDb::SetUp();
    clock_->set_system_now(test::local_noon());
    port_.executor = rt_.executor();
    port_.clock = clock_;
    port_.emit = [this](core::AppEvent e) {
      std::lock_guard lk(mu_);
      if (auto* n = std::get_if<core::event::NotificationRaised>(&e)) raised_.push_back(n->notification);
    };
    PushClient p;
    p.base_url = service_.base_url() + "/";
    p.tenant = "Okul Bir";
    p.signing_key = kWatcherKey;
    p.http = std::make_shared<net::HttpClient>();
    push_ = std::make_shared<const PushClient>(std::move(p));
  }
  void TearDown() override { rt_.shutdown(); }

  void pass() { test::run_async(run_mobile_watcher_pass(port_, pool_, push_)); }
  std::vector<core::LessonNotification> raised() {
    std::lock_guard lk(mu_);
    return raised_;
  }
  std::int64_t sent_rows() { return value<std::int64_t>("SELECT count(*) FROM notifications_sent").value(); }

  runtime::Runtime rt_{2};
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  fakes::FakeMobileService service_{kWatcherKey};
  core::AppPort port_;
  std::shared_ptr<const PushClient> push_;
  std::mutex mu_;
  std::vector<core::LessonNotification> raised_;
};

TEST_F(MobileWatcherPass, EachSituationOnceRaisedAndPushedSigned) {
  person("e1", 2, "Ayşe Öğretmen");
  const auto absent = plan("09:00", std::string("e1"));
  pass();
  ASSERT_EQ(raised().size(), 1u);
  EXPECT_EQ(raised()[0].plan_id, absent);
  EXPECT_EQ(raised()[0].kind, "educator_absent");
  EXPECT_EQ(raised()[0].lesson_start, test::day_time("09:00"));
  ASSERT_TRUE(test::eventually([&] { return service_.received().size() == 1; }));
  auto got = service_.received()[0];
  EXPECT_EQ(got.path, "/push/notify");
  EXPECT_TRUE(got.signature_ok);
  EXPECT_EQ(got.tenant, "Okul%20Bir");
  EXPECT_EQ(got.body, R"({"kind":"educator_absent","lesson_ref":")" + std::to_string(absent) + "\"}");
  EXPECT_EQ(value<std::string>("SELECT for_date FROM notifications_sent WHERE plan_id = ?1", absent), "2025-03-10");

  // The next pass of the same day finds it reported.
  pass();
  EXPECT_EQ(raised().size(), 1u);
  EXPECT_EQ(sent_rows(), 1);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(service_.received().size(), 1u);
}

TEST_F(MobileWatcherPass, AFailedPushIsLoggedAndNotRetried) {
  test::LogCapture logs;
  person("e1", 2);
  plan("09:00", std::string("e1"));
  service_.set_push_status(500);
  pass();
  ASSERT_TRUE(test::eventually([&] { return logs.count("mobil push başarısız: status 500") == 1; }));
  EXPECT_EQ(sent_rows(), 1);
  pass();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(service_.received().size(), 1u);

  // Without a base address rows and events still come, and nothing is sent.
  PushClient quiet = *push_;
  quiet.base_url.clear();
  push_ = std::make_shared<const PushClient>(std::move(quiet));
  person("e2", 2);
  plan("10:00", std::string("e2"));
  pass();
  EXPECT_EQ(raised().size(), 2u);
  EXPECT_EQ(sent_rows(), 2);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(service_.received().size(), 1u);
}

TEST_F(MobileWatcherPass, AFailingPassIsOneWarning) {
  test::LogCapture logs;
  person("e1", 2);
  plan("09:00", std::string("e1"));
  exec("DROP TABLE notifications_sent");
  pass();
  EXPECT_EQ(logs.count("watcher tick hatası: "), 1u);
  EXPECT_TRUE(raised().empty()) << "no event for a situation that could not be recorded";
}

TEST_F(MobileWatcherPass, TheWatcherPassesAtOnceThenEveryPeriodUntilStopped) {
  person("e1", 2);
  plan("09:00", std::string("e1"));
  auto stop = start_mobile_watcher(port_, pool_, *push_, MobileWatcherOptions{60s});
  ASSERT_TRUE(test::eventually([&] { return raised().size() == 1; }));
  // A lesson added later is found one period on, not before.
  person("e2", 2);
  plan("10:00", std::string("e2"));
  ASSERT_TRUE(test::eventually([&] { return clock_->sleepers() == 1; }));
  EXPECT_EQ(raised().size(), 1u);
  clock_->advance(60s);
  ASSERT_TRUE(test::eventually([&] { return raised().size() == 2; }));
  ASSERT_TRUE(test::eventually([&] { return clock_->sleepers() == 1; }));
  stop->signal();
  clock_->advance(1s);  // seen at the end of the current slice of the sleep
  ASSERT_TRUE(test::eventually([&] { return clock_->sleepers() == 0; }));
  EXPECT_TRUE(test::eventually([&] { return stop->receiver_count() == 0; })) << "the task ended";
  EXPECT_EQ(raised().size(), 2u);
}

}  // namespace
}  // namespace quorel::mobile

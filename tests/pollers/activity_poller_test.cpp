#include "core/pollers.hpp"
#include "fixture.hpp"
#include "pollers/activity_poller.hpp"

#include <set>

using namespace quorel;
using namespace std::chrono;
using namespace std::chrono_literals;
using quorel::test::eventually;
using Strings = std::vector<std::string>;

namespace {

class ActivityPoller : public test::PollerTest {
 protected:
  void SetUp() override {
    test::PollerTest::SetUp();
    person("p1", "Ayşe");
    server.set_individuals({test::person_record("p1", "Ayşe")});
  }
  void TearDown() override {
    if (handle) stop();
    test::PollerTest::TearDown();
  }
  // One stored activity that was not matched by hand: polls run in normal mode.
  void seed() { stored_activity(record("base", "p1", "2026-12-10T08:00:00+03:00")); }
  void spawn(std::uint64_t interval) {
    handle = pollers::spawn_activity_poller(core::app_port(app), pool, client, interval, registry, *auto_compute, services);
  }
  void stop() { test::run_async(core::stop_activity_poller(std::exchange(handle, nullptr), *clock)); }
  static const core::StatusTick& tick_of(const std::vector<core::AppEvent>& es) {
    return std::get<core::event::StatusTickEvent>(es.back()).tick;
  }
  static const std::vector<db::Activity>& new_of(const core::AppEvent& e) {
    return std::get<core::event::ActivityNew>(e).activities;
  }
  // Nothing more arrives while the poller waits.
  void expect_quiet() {
    auto e = next_event(50ms);
    EXPECT_FALSE(e) << "unexpected " << core::event_name(*e);
  }

  core::PollerHandle handle;
};

}  // namespace

// The first poll runs at once: new activities are stored, announced once as a batch, the screens
// and the auto-compute worker hear of them, and the tick reports the poll.
TEST_F(ActivityPoller, NewActivitiesAreStoredAndAnnouncedOncePerPoll) {
  seed();
  server.set_activities({record("n3", "p1", "2026-12-14T23:00:00+03:00"), record("n1", "p1", "2026-12-15T10:00:00+03:00"),
                         record("n2", "p1", "2026-12-15T11:00:00+03:00")});
  spawn(1);
  auto es = events_until_tick();
  ASSERT_EQ(names(es), (Strings{"activity_new", "status_tick"}));
  Strings batch;
  for (const auto& a : new_of(es[0])) batch.push_back(a.uuid);
  EXPECT_EQ(batch, (Strings{"n3", "n1", "n2"}));
  const auto& tick = tick_of(es);
  EXPECT_EQ(core::to_json(tick).dump(),
            R"({"last_poll":"2026-12-15T09:00:00+00:00","duration_ms":0,"new_count":3,"pages_fetched":1,"status":"ok","error":null})");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities"), 4);
  EXPECT_EQ(sent_dates(), (Strings{"2026-12-14", "2026-12-15"}));
  EXPECT_EQ(producer->refreshes(), 1);

  // The next poll comes after the interval; with nothing new it still announces an empty batch.
  advance_when_asleep(1s);
  es = events_until_tick();
  ASSERT_EQ(names(es), (Strings{"activity_new", "status_tick"}));
  EXPECT_TRUE(new_of(es[0]).empty());
  EXPECT_EQ(tick_of(es).last_poll, "2026-12-15T09:00:01+00:00");
  EXPECT_EQ(tick_of(es).new_count, 0u);
  EXPECT_EQ(tick_of(es).status, "ok");
  EXPECT_EQ(producer->refreshes(), 1) << "no activity, no wake-up";
  EXPECT_TRUE(sent_dates().empty());
}

// Unknown people, an automatic merge and the candidate refresh after a poll, in their order.
TEST_F(ActivityPoller, PeopleAddedByAPollBringMergeEventsBeforeTheBatch) {
  seed();
  server.set_individuals({test::person_record("p1", "Ayşe"), test::person_record("p9", "Yeni Kişi")});
  server.set_activities({record("n1", "p9", "2026-12-15T10:00:00+03:00")});
  services.auto_merge_after_sync = [](db::Pool&) -> std::expected<std::vector<pollers::MergeResult>, std::string> {
    pollers::MergeResult m;
    m.affected_dates = {"2026-12-10"};
    return std::vector{m};
  };
  services.people.refresh_merge_candidates = [](db::Pool&) -> std::expected<std::uint64_t, std::string> { return 2; };
  spawn(1);
  auto es = events_until_tick();
  ASSERT_EQ(names(es), (Strings{"individuals_synced", "plans_updated", "person_merge_candidates_changed",
                                "activity_new", "status_tick"}));
  EXPECT_EQ(std::get<core::event::IndividualsSynced>(es[0]).count, 1u);
  EXPECT_EQ(std::get<core::event::PersonMergeCandidatesChanged>(es[2]).count, 2u);
  EXPECT_EQ(sent_dates(), (Strings{"2026-12-15", "2026-12-10"}));
  EXPECT_EQ(producer->refreshes(), 2) << "once for the activities, once after the merges";
}

// With no activity stored the poll backfills, and API errors are tried again twice, 3 s apart,
// before the poll reports the error.
TEST_F(ActivityPoller, BackfillRetriesApiErrorsTwiceThenTicksTheError) {
  auto fail = fakes::FakeResponse::json(R"({"detail":"down"})", 503);
  server.script("/api/activities/individual-activity/", {fail, fail, fail});
  test::LogCapture logs("warn");
  spawn(1);
  advance_when_asleep(3s);
  // The first pause has ended once the second attempt reached the server; only then is a sleeper
  // the second pause.
  ASSERT_TRUE(eventually([&] { return server.count("GET", "/api/activities/individual-activity/") == 2; }));
  advance_when_asleep(3s);
  auto es = events_until_tick();
  ASSERT_EQ(names(es), (Strings{"status_tick"})) << "a failed poll raises only its tick";
  const auto& tick = tick_of(es);
  EXPECT_EQ(tick.status, "error");
  ASSERT_TRUE(tick.error);
  EXPECT_TRUE(tick.error->starts_with("api: bad status 503")) << *tick.error;
  EXPECT_EQ(tick.new_count, 0u);
  EXPECT_EQ(tick.pages_fetched, 0u);
  EXPECT_EQ(tick.duration_ms, 6000) << "the retry pauses count towards the poll";
  EXPECT_EQ(server.count("GET", "/api/activities/individual-activity/"), 3u);
  Strings lines;
  for (const auto& l : logs.lines())
    if (l.find("poller::task") != std::string::npos) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("WARN quorel_desktop_lib::poller::task: initial activity backfill API error, retrying "
                          "attempt=1 retry_in_secs=3"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("attempt=2 retry_in_secs=3"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("ERROR quorel_desktop_lib::poller::task: poll failed msg=\"api: bad status 503"),
            std::string::npos)
      << lines[2];

  // The next poll, a second later, backfills again and succeeds.
  server.set_activities({record("m1", "p1", "2026-12-01T10:00:00+03:00", true)});
  advance_when_asleep(1s);
  es = events_until_tick();
  EXPECT_EQ(tick_of(es).status, "ok");
  EXPECT_EQ(tick_of(es).pages_fetched, 2u) << "both lists are read while only manual matches are stored";
}

// A server's error page is kept only as a short head without the credentials it echoes: in the
// log line and in the tick that reaches the event stream alike.
TEST_F(ActivityPoller, AnErrorPageThatEchoesTheTokenIsCutAndRedacted) {
  seed();
  ASSERT_TRUE(test::run_async(client->sign_in(server.username(), server.password())));
  const std::string token = *client->tokens().access;
  std::string page = "<html><body><h1>Bad Request</h1><pre>GET /api/activities/ HTTP/1.1\r\nAuthorization: Bearer " +
                     token + "\r\nCookie: sessionid=s3cr3t\r\n</pre><p>token " + token + "</p>";
  page += std::string(300 * 1024, 'x') + "</body></html>";
  fakes::FakeResponse fail{400, {{"Content-Type", "text/html"}}, page};
  // Both orders of the list answer it: a 400 that is no refusal of the order of arrival alone.
  server.script("/api/activities/individual-activity/", {fail, fail});
  test::LogCapture logs("error");
  spawn(1);
  auto es = events_until_tick();
  const auto& tick = tick_of(es);
  ASSERT_EQ(tick.status, "error");
  ASSERT_TRUE(tick.error);
  EXPECT_TRUE(tick.error->starts_with("api: bad status 400: <html>")) << *tick.error;
  EXPECT_LE(tick.error->size(), 600u);
  EXPECT_EQ(tick.error->find(token), std::string::npos) << *tick.error;
  EXPECT_EQ(tick.error->find("s3cr3t"), std::string::npos) << *tick.error;
  EXPECT_NE(tick.error->find("Authorization: [redacted]"), std::string::npos) << *tick.error;
  std::string line;
  for (const auto& l : logs.lines())
    if (l.find("poll failed") != std::string::npos) line = l;
  ASSERT_FALSE(line.empty());
  EXPECT_LE(line.size(), 700u);
  EXPECT_EQ(line.find(token), std::string::npos) << line;
}

// Readings that arrive while a poll reads page 1 move the list down: page 2 lists again the last
// five of page 1. Each is taken, stored, announced and counted once; the newcomers are the next
// poll's.
TEST_F(ActivityPoller, AReadingListedTwiceIsTakenAndAnnouncedOnce) {
  seed();
  std::vector<db::Activity> list;
  for (int i = 0; i < 25; ++i) list.push_back(record(fmt::format("n-{:02}", i), "p1", fmt::format("2026-12-15T08:{:02}:00+03:00", i)));
  server.set_activities(list);
  std::vector<db::Activity> newcomers;
  for (int i = 0; i < 5; ++i) newcomers.push_back(record(fmt::format("x-{}", i), "p1", fmt::format("2026-12-15T09:{:02}:00+03:00", i)));
  server.arrive_after_page(1, newcomers);
  spawn(1);
  auto es = events_until_tick();
  ASSERT_EQ(names(es), (Strings{"activity_new", "status_tick"}));
  std::set<std::string> once;
  for (const auto& a : new_of(es[0])) once.insert(a.uuid);
  EXPECT_EQ(new_of(es[0]).size(), 25u);
  EXPECT_EQ(once.size(), 25u);
  EXPECT_EQ(tick_of(es).new_count, 25u);
  EXPECT_EQ(tick_of(es).pages_fetched, 2u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities"), 26);

  advance_when_asleep(1s);
  es = events_until_tick();
  ASSERT_EQ(names(es), (Strings{"activity_new", "status_tick"}));
  Strings next;
  for (const auto& a : new_of(es[0])) next.push_back(a.uuid);
  EXPECT_EQ(next, (Strings{"x-0", "x-1", "x-2", "x-3", "x-4"}));
}

// A server that answers 400 to the order of arrival but serves the list by time is polled by time
// for the rest of the run: one warning, one refused request, and new readings still taken.
TEST_F(ActivityPoller, AServerThatRefusesTheOrderOfArrivalIsPolledByTimeWithOneWarning) {
  seed();
  server.refuse_ordering("-id");
  server.set_activities({record("n1", "p1", "2026-12-15T10:00:00+03:00")});
  test::LogCapture logs("warn");
  spawn(1);
  auto es = events_until_tick();
  ASSERT_EQ(names(es), (Strings{"activity_new", "status_tick"}));
  ASSERT_EQ(new_of(es[0]).size(), 1u);
  EXPECT_EQ(tick_of(es).status, "ok");
  EXPECT_EQ(tick_of(es).pages_fetched, 1u) << "the refused request is no page read";

  server.set_activities({record("n1", "p1", "2026-12-15T10:00:00+03:00"), record("n2", "p1", "2026-12-15T10:05:00+03:00")});
  advance_when_asleep(1s);
  es = events_until_tick();
  ASSERT_EQ(names(es), (Strings{"activity_new", "status_tick"}));
  ASSERT_EQ(new_of(es[0]).size(), 1u);
  EXPECT_EQ(new_of(es[0])[0].uuid, "n2");
  advance_when_asleep(1s);
  events_until_tick();

  std::size_t by_arrival = 0;
  for (const auto& r : server.http().requests()) by_arrival += r.target.find("ordering=-id") != std::string::npos;
  EXPECT_EQ(by_arrival, 1u);
  EXPECT_EQ(logs.count("WARN quorel_desktop_lib::poller::task: activity list refuses ordering=-id; polling by activity time"), 1u);
  EXPECT_EQ(logs.count("poll failed"), 0u);
}

TEST_F(ActivityPoller, IntervalSignalEndsTheWaitAndSetsTheNextOne) {
  seed();
  spawn(60);
  events_until_tick();
  ASSERT_TRUE(eventually([&] { return clock->sleepers() > 0; }));
  ASSERT_TRUE(pollers::send_polling_interval(handle, 30));
  events_until_tick();  // at once, without moving the clock
  advance_when_asleep(29s);
  expect_quiet();
  clock->advance(1s);
  events_until_tick();

  // 0 waits one second.
  advance_when_asleep(0s);
  ASSERT_TRUE(pollers::send_polling_interval(handle, 0));
  events_until_tick();
  advance_when_asleep(1s);
  events_until_tick();

  EXPECT_FALSE(pollers::send_polling_interval(std::make_shared<runtime::StoppableTask>(), 5))
      << "not an activity poller's handle";
  EXPECT_FALSE(pollers::send_polling_interval(nullptr, 5));
}

TEST_F(ActivityPoller, StopDuringAWaitEndsAtOnceAndADroppedHandleEndsTheTask) {
  seed();
  test::LogCapture logs("info");
  spawn(60);
  events_until_tick();
  ASSERT_TRUE(eventually([&] { return clock->sleepers() > 0; }));
  auto kept = handle;
  stop();  // the manual clock never reaches the 5 s grace: the task must end by itself
  EXPECT_TRUE(kept->task.is_finished());
  EXPECT_EQ(logs.count("INFO quorel_desktop_lib::poller::task: poller shutdown requested"), 1u);
  EXPECT_EQ(logs.count("timed out"), 0u);
  EXPECT_FALSE(pollers::send_polling_interval(kept, 5)) << "nobody listens to the interval any more";

  spawn(60);
  events_until_tick();
  auto task = handle->task;
  handle.reset();
  EXPECT_TRUE(eventually([&] { return task.is_finished(); }));
  expect_quiet();
}

// The people list is rescanned in the first cycle an hour or more after the start; a failed
// scan still runs the automatic merge and the candidate refresh.
TEST_F(ActivityPoller, HourlyPeopleScan) {
  seed();
  server.set_individuals({test::person_record("p1", "Ayşe"), test::person_record("p2", "Mehmet"), test::person_record("p3", "Zeynep")});
  int merge_calls = 0;
  services.auto_merge_after_sync = [&](db::Pool&) -> std::expected<std::vector<pollers::MergeResult>, std::string> {
    ++merge_calls;
    pollers::MergeResult m;
    m.affected_dates = {"2026-11-30"};
    return std::vector{m};
  };
  services.people.refresh_merge_candidates = [](db::Pool&) -> std::expected<std::uint64_t, std::string> { return 5; };
  test::LogCapture logs("warn");
  spawn(3599);
  EXPECT_EQ(names(events_until_tick()), (Strings{"activity_new", "status_tick"}));
  advance_when_asleep(3599s);
  EXPECT_EQ(names(events_until_tick()), (Strings{"activity_new", "status_tick"})) << "not yet an hour";
  EXPECT_EQ(merge_calls, 0);

  advance_when_asleep(3599s);
  auto es = events_until_tick();
  ASSERT_EQ(names(es), (Strings{"individuals_synced", "plans_updated", "person_merge_candidates_changed",
                                "activity_new", "status_tick"}));
  EXPECT_EQ(std::get<core::event::IndividualsSynced>(es[0]).count, 3u);
  EXPECT_EQ(std::get<core::event::PersonMergeCandidatesChanged>(es[2]).count, 5u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM individuals"), 3);
  EXPECT_EQ(sent_dates(), (Strings{"2026-11-30"}));

  server.script("/api/activities/bkmsy-individuals/", {fakes::FakeResponse::json("{}", 500)});
  advance_when_asleep(3599s);
  EXPECT_EQ(names(events_until_tick()), (Strings{"activity_new", "status_tick"}));
  advance_when_asleep(3599s);
  es = events_until_tick();
  EXPECT_EQ(names(es), (Strings{"plans_updated", "person_merge_candidates_changed", "activity_new", "status_tick"}));
  EXPECT_EQ(merge_calls, 2);
  EXPECT_EQ(logs.count("WARN quorel_desktop_lib::sync::individuals: periyodik Zuv kişi listesi taraması başarısız"), 1u);
}

// Restarts with the real starters: the old pair has ended before a new pair starts.
TEST_F(ActivityPoller, RestartStopsTheOldPollersBeforeStartingNewOnes) {
  seed();
  test::LogCapture logs("info");
  auto starters = core::default_poller_starters(services);
  ASSERT_TRUE(test::run_async(core::restart_pollers(client, app, pool, starters)));
  events_until_tick();
  auto second = std::make_shared<zuv::ApiClient>(*client);
  ASSERT_TRUE(test::run_async(core::restart_pollers(second, app, pool, starters)));
  EXPECT_EQ(*state->api_client->get(), second);
  events_until_tick();
  // The new manual-match poller writes its first line from its own task, which may not have run
  // yet when the activity poller's first tick arrives.
  ASSERT_TRUE(test::eventually([&] { return logs.count("manual match poller started") == 2; }));

  // Each poller's own lines in order, and the line number where each was written.
  Strings task_lines, manual_lines;
  std::vector<std::size_t> task_at, manual_at;
  auto lines = logs.lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (auto what : {"poller started", "poller shutdown requested"}) {
      if (lines[i].find(std::string("poller::task: ") + what) != std::string::npos) {
        task_lines.push_back(what);
        task_at.push_back(i);
      }
    }
    for (auto what : {"manual match poller started", "manual match poller stopped"}) {
      if (lines[i].find(what) != std::string::npos) {
        manual_lines.push_back(what);
        manual_at.push_back(i);
      }
    }
  }
  ASSERT_EQ(task_lines, (Strings{"poller started", "poller shutdown requested", "poller started"}));
  ASSERT_EQ(manual_lines, (Strings{"manual match poller started", "manual match poller stopped", "manual match poller started"}));
  EXPECT_GT(task_at[2], manual_at[1]) << "the new activity poller started before the old manual-match poller had ended";
  EXPECT_GT(manual_at[2], task_at[1]);
  test::run_async(core::stop_activity_poller(*state->poller->take(), *clock));
  test::run_async(core::stop_manual_match_poller(*state->manual_match_poller->take(), *clock));
}

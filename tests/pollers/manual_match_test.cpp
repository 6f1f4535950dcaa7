#include "core/pollers.hpp"
#include "fixture.hpp"
#include "log/daily_file.hpp"
#include "pollers/manual_match_poller.hpp"
#include "wire/json.hpp"

#include <filesystem>
#include <fstream>
#include <set>

using namespace quorel;
using namespace std::chrono;
using namespace std::chrono_literals;
using quorel::test::eventually;
using Strings = std::vector<std::string>;

namespace {

constexpr const char* kList = "/api/activities/individual-activity/";

class ManualMatch : public test::PollerTest {
 protected:
  void SetUp() override {
    test::PollerTest::SetUp();
    for (auto [uuid, name] : {std::pair{"p1", "Ayşe"}, std::pair{"p2", "Mehmet"}}) {
      person(uuid, name);
    }
    server.set_individuals({test::person_record("p1", "Ayşe"), test::person_record("p2", "Mehmet")});
    services.people.refresh_merge_candidates = [this](db::Pool&) -> std::expected<std::uint64_t, std::string> {
      ++refresh_calls;
      return 0;
    };
  }
  void TearDown() override {
    if (handle) test::run_async(core::stop_manual_match_poller(std::exchange(handle, nullptr), *clock));
    test::PollerTest::TearDown();
  }
  std::expected<std::vector<db::Activity>, std::string> sweep(seconds limit = 20s) {
    return test::run_async(pollers::sweep_manual_matches(pool, *client, services, clock), limit);
  }
  static db::Activity matched(const std::string& uuid, const std::string& who, std::optional<std::string> at,
                              std::optional<std::string> roi = std::nullopt) {
    auto a = record(uuid, who, "2026-12-14T10:00:00+03:00", true);
    a.manual_match_time = std::move(at);
    a.roi_url = std::move(roi);
    return a;
  }
  static Strings uuids(const std::vector<db::Activity>& as) {
    Strings out;
    for (const auto& a : as) out.push_back(a.uuid);
    return out;
  }
  std::size_t list_requests() const { return server.count("GET", kList); }

  core::PollerHandle handle;
  std::atomic<int> refresh_calls{0};
};

const std::string kAt = "2026-12-14T10:05:00+03:00";

}  // namespace

// Only a new activity, a new person, a changed flag or a changed match time counts; a person
// merged locally is compared as its survivor; score and picture alone change nothing.
TEST_F(ManualMatch, SweepWritesOnlyMaterialChanges) {
  person("p-old", "Mehmet (eski)");
  run("UPDATE individuals SET merged_into_uuid = 'p2' WHERE uuid = 'p-old'");
  services.people.resolve_canonical_person = [](db::Connection&,
                                                const std::string& uuid) -> std::expected<std::string, people::PeopleError> {
    return uuid == "p-old" ? std::string("p2") : uuid;
  };
  auto same = matched("same", "p1", kAt, "roi/1.jpg");
  stored_activity(same);
  stored_activity(matched("moved", "p1", kAt));
  auto flag = matched("flag", "p1", kAt);
  flag.is_matched_manually = false;
  stored_activity(flag);
  stored_activity(matched("time", "p1", std::nullopt));
  stored_activity(matched("merged", "p2", kAt));

  auto same_on_server = matched("same", "p1", kAt, "roi/2.jpg");
  same_on_server.manual_match_similarity_score = 0.93;
  server.set_activities({same_on_server, matched("moved", "p2", kAt), matched("flag", "p1", kAt),
                         matched("time", "p1", kAt), matched("merged", "p-old", kAt), matched("new", "p1", kAt)});
  test::LogCapture logs("debug");
  auto r = sweep();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(uuids(*r), (Strings{"moved", "flag", "time", "new"})) << "oldest server record first";
  for (const auto& a : *r) EXPECT_EQ(a.local_inserted_at, "2026-12-15T09:00:00+00:00") << a.uuid;
  EXPECT_EQ(text("SELECT individual_uuid FROM activities WHERE uuid = 'moved'"), "p2");
  EXPECT_EQ(scalar("SELECT is_matched_manually FROM activities WHERE uuid = 'flag'"), 1);
  EXPECT_EQ(text("SELECT manual_match_time FROM activities WHERE uuid = 'time'"), kAt);
  EXPECT_EQ(text("SELECT roi_url FROM activities WHERE uuid = 'same'"), "roi/1.jpg") << "no material change, no write";
  EXPECT_EQ(text("SELECT individual_uuid FROM activities WHERE uuid = 'merged'"), "p2");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities WHERE uuid = 'new'"), 1);
  EXPECT_EQ(logs.count("INFO quorel_desktop_lib::poller::manual_match: manual match sweep ok changed=4"), 1u);
  EXPECT_EQ(refresh_calls, 0) << "nobody new, no candidate refresh";

  r = sweep();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(logs.count("manual match sweep: no material changes"), 1u);

  server.set_activities({});
  r = sweep();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(logs.count("manual match sweep: no manual matches"), 1u);
}

// A person nobody knows locally is created, the candidates are refreshed, and a failed refresh
// does not fail the sweep.
TEST_F(ManualMatch, UnknownPeopleAreCreatedAndAFailedRefreshOnlyWarns) {
  server.set_individuals({test::person_record("p1", "Ayşe"), test::person_record("p7", "Elif")});
  server.set_activities({matched("m1", "p7", kAt)});
  services.people.refresh_merge_candidates = [this](db::Pool&) -> std::expected<std::uint64_t, std::string> {
    ++refresh_calls;
    return std::unexpected(std::string("candidates locked"));
  };
  test::LogCapture logs("warn");
  auto r = sweep();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(uuids(*r), (Strings{"m1"}));
  EXPECT_EQ(text("SELECT full_name FROM individuals WHERE uuid = 'p7'"), "Elif");
  EXPECT_EQ(refresh_calls, 1);
  EXPECT_EQ(logs.count("manual match sonrası kişi birleştirme adayları yenilenemedi error=\"candidates locked\""), 1u);
}

// A reading whose time does not read is refused as the other doors refuse it: a stored one keeps
// its person and time, a new one is not stored and brings in nobody, and the refusal is logged.
TEST_F(ManualMatch, AReadingWhoseTimeDoesNotReadIsRefusedAndLogged) {
  stored_activity(matched("kept", "p1", kAt));
  auto moved = matched("kept", "p2", kAt);
  moved.activity_time = util::InstantText("2026-12-14T10:00:00+0300");
  auto odd = matched("odd", "p9", kAt);
  odd.activity_time = util::InstantText("2026-12-14T10:00:00+03:00 sabah");
  server.set_individuals({test::person_record("p1", "Ayşe"), test::person_record("p2", "Mehmet"),
                          test::person_record("p9", "Elif")});
  // The server lists the newest first: "good", "odd", "kept".
  server.set_activities({moved, odd, matched("good", "p2", kAt)});
  test::LogCapture logs("warn");
  auto r = sweep();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(uuids(*r), (Strings{"good"}));
  EXPECT_EQ(text("SELECT individual_uuid || ' ' || activity_time FROM activities WHERE uuid = 'kept'"),
            "p1 2026-12-14T10:00:00+03:00");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities WHERE uuid = 'odd'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM individuals WHERE uuid = 'p9'"), 0);
  EXPECT_EQ(logs.count("WARN quorel_desktop_lib::poller::manual_match: manual match sweep: activities with a time "
                       "that does not read left as stored count=2 uuid=odd activity_time=\"2026-12-14T10:00:00+03:00 sabah\""),
            1u)
      << testing::PrintToString(logs.lines());
}

// The server's texts in that warning are its own: a time holding a line break stays on the
// warning's line of the log file instead of writing an entry of its own.
TEST_F(ManualMatch, AServerTimeHoldingALineBreakWritesNoLineOfItsOwn) {
  auto forged = matched("forged\nuuid", "p1", kAt);
  forged.activity_time = util::InstantText("2026-12-14T10:00:00+03:00\n2026-12-14T07:00:00Z ERROR quorel::zuv: INJECTED-LINE");
  server.set_activities({forged});
  test::TempDir dir;
  auto owned = std::make_unique<log::DailyFileSink>(dir.path(), "quorel.log");
  auto* sink = owned.get();
  log::install(*log::Filter::parse("warn"), std::move(owned), false);
  auto r = sweep();
  sink->flush();
  Strings lines;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    std::ifstream in(e.path(), std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  log::install(*log::Filter::parse("off"), log::stderr_sink(), false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->empty());
  ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
  EXPECT_NE(lines[0].find(" WARN quorel_desktop_lib::poller::manual_match: manual match sweep: activities with a time "
                          "that does not read left as stored count=1 uuid=forged\\nuuid "
                          "activity_time=\"2026-12-14T10:00:00+03:00\\n2026-12-14T07:00:00Z ERROR quorel::zuv: INJECTED-LINE\""),
            std::string::npos)
      << lines[0];
}

TEST_F(ManualMatch, FailuresEndTheSweepWithTheirTextAndWriteNothing) {
  server.set_activities({matched("m1", "p1", kAt)});
  server.script(kList, {fakes::FakeResponse::json("{}", 502)});
  auto r = sweep();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("bad status 502")) << r.error();

  services.people.resolve_canonical_person = [](db::Connection&, const std::string&)
      -> std::expected<std::string, people::PeopleError> { return std::unexpected(people::PeopleError(people::PeopleErrorKind::invalid_merge_lineage)); };
  r = sweep();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid_merge_lineage");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities"), 0);
}

TEST_F(ManualMatch, AServerThatAlwaysOffersANextPageIsReadForAThousandPages) {
  std::vector<fakes::FakeResponse> pages;
  for (int i = 0; i < 1001; ++i) {
    auto a = matched(fmt::format("m-{:04}", i), "p1", kAt);
    pages.push_back(fakes::FakeResponse::json(
        R"({"count":1000000,"next":"http://elsewhere/api/activities/individual-activity/?page=)" + std::to_string(i + 2) +
        R"(&page_size=100&is_matched_manually=true&ordering=-id","previous":null,"results":[)" + wire::write(a) + "]}"));
  }
  server.script(kList, std::move(pages));
  test::LogCapture logs("warn");
  auto r = sweep(120s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(list_requests(), 1000u);
  EXPECT_EQ(r->size(), 1000u);
  EXPECT_EQ(r->front().uuid, "m-0999");
  EXPECT_EQ(logs.count("manual match sweep: reached max pages, stopping pages=1000"), 1u);
}

// Readings matched while the sweep pages through the list move it down, so page 2 lists again
// the last ones of page 1: each is written, counted and announced once; those that arrived are
// the next sweep's.
TEST_F(ManualMatch, AReadingListedTwiceInOneSweepIsWrittenAndAnnouncedOnce) {
  std::vector<db::Activity> listed;
  for (int i = 0; i < 105; ++i) listed.push_back(matched(fmt::format("m-{:03}", i), "p1", kAt));
  server.set_activities(listed);
  std::vector<db::Activity> arriving;
  for (int i = 105; i < 110; ++i) arriving.push_back(matched(fmt::format("m-{:03}", i), "p2", kAt));
  server.arrive_after_page(1, arriving);
  test::LogCapture logs("info");
  auto r = sweep();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(list_requests(), 2u);
  EXPECT_EQ(r->size(), 105u);
  const auto swept = uuids(*r);
  EXPECT_EQ(std::set<std::string>(swept.begin(), swept.end()).size(), 105u);
  EXPECT_EQ(r->front().uuid, "m-000") << "from the lowest record up";
  EXPECT_EQ(logs.count("manual match sweep ok changed=105"), 1u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities"), 105);

  r = sweep();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(uuids(*r), (Strings{"m-105", "m-106", "m-107", "m-108", "m-109"}));
}

// Far more matched activities than SQLite takes bound parameters in one statement.
TEST_F(ManualMatch, SweepOverFortyThousandMatchedActivities) {
  std::vector<db::Activity> many;
  for (int i = 0; i < 40'001; ++i) many.push_back(matched(fmt::format("m-{:05}", i), i % 2 ? "p1" : "p2", kAt));
  server.set_activities(many);
  auto r = sweep(180s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 40'001u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities WHERE is_matched_manually = 1"), 40'001);

  many[124].individual_uuid = "p1";  // was p2
  server.set_activities(many);
  r = sweep(180s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(uuids(*r), (Strings{"m-00124"}));
}

// The first sweep runs at once and the next one 60 s after the previous ended; changes are
// announced with the pending merge-candidate count, a failed sweep only warns, and the stop ends
// the wait at once.
TEST_F(ManualMatch, TaskSweepsEveryMinuteAndAnnouncesChanges) {
  run("INSERT INTO person_merge_candidates (person_a_uuid, person_b_uuid, evidence, evidence_fingerprint) "
      "VALUES ('p1', 'p2', '{}', 'f')");
  server.set_activities({matched("m1", "p1", kAt)});
  test::LogCapture logs("info");
  handle = pollers::spawn_manual_match_poller(core::app_port(app), pool, client, registry, *auto_compute, services);

  auto e = next_event();
  ASSERT_TRUE(e);
  ASSERT_TRUE(test::holds<core::event::ActivityNew>(*e)) << core::event_name(*e);
  EXPECT_EQ(uuids(std::get<core::event::ActivityNew>(*e).activities), (Strings{"m1"}));
  e = next_event();
  ASSERT_TRUE(e);
  ASSERT_TRUE(test::holds<core::event::PersonMergeCandidatesChanged>(*e)) << core::event_name(*e);
  EXPECT_EQ(std::get<core::event::PersonMergeCandidatesChanged>(*e).count, 1u);
  EXPECT_EQ(producer->refreshes(), 1);
  EXPECT_EQ(sent_dates(), (Strings{"2026-12-14"}));

  server.set_activities({matched("m1", "p2", kAt)});
  advance_when_asleep(59s);
  EXPECT_FALSE(next_event(50ms));
  EXPECT_EQ(list_requests(), 1u);
  clock->advance(1s);
  e = next_event();
  ASSERT_TRUE(e);
  EXPECT_TRUE(test::holds<core::event::ActivityNew>(*e));
  ASSERT_TRUE(next_event());  // the pending count

  server.script(kList, {fakes::FakeResponse::json("{}", 500)});
  advance_when_asleep(60s);
  ASSERT_TRUE(eventually([&] { return logs.count("manual match sweep failed err=\"bad status 500") == 1; }));
  EXPECT_FALSE(next_event(50ms)) << "a failed sweep raises nothing";

  ASSERT_TRUE(eventually([&] { return clock->sleepers() > 0; }));
  auto kept = handle;
  test::run_async(core::stop_manual_match_poller(std::exchange(handle, nullptr), *clock));
  EXPECT_TRUE(kept->task.is_finished());
  EXPECT_EQ(logs.count("INFO quorel_desktop_lib::poller::manual_match: manual match poller stopped"), 1u);

  // A handle dropped without a stop ends its task instead of sweeping without pause.
  handle = pollers::spawn_manual_match_poller(core::app_port(app), pool, client, registry, *auto_compute, services);
  ASSERT_TRUE(eventually([&] { return clock->sleepers() > 0; }));
  auto task = handle->task;
  auto requests = list_requests();
  handle.reset();
  EXPECT_TRUE(eventually([&] { return task.is_finished(); }));
  EXPECT_EQ(list_requests(), requests);
}

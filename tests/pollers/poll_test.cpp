#include "fixture.hpp"
#include "pollers/poll.hpp"
#include "util/calendar.hpp"

#include <map>
#include <set>

using namespace quorel;
using namespace std::chrono;
using pollers::PollMode;

namespace {

sys_seconds at(int y, int mo, int d, int h, int mi, int s = 0) {
  return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s);
}

std::vector<std::string> uuids(const std::vector<db::Activity>& as) {
  std::vector<std::string> out;
  for (const auto& a : as) out.push_back(a.uuid);
  return out;
}

std::vector<db::Activity> reversed(std::vector<db::Activity> as) {
  std::reverse(as.begin(), as.end());
  return as;
}

std::string stamp(sys_seconds t) { return fmt::format("{:%FT%T}+00:00", util::utc_tm(t)); }

class Poll : public test::PollerTest {
 protected:
  std::expected<pollers::PollOutcome, pollers::PollError> poll(PollMode mode, pollers::PollRun* run = nullptr) {
    return test::run_async(pollers::poll_once(pool, *client, mode, services, clock, run));
  }
  // The walk by activity time, as for a server that refuses the order of arrival.
  std::expected<pollers::PollOutcome, pollers::PollError> poll_by_time() {
    pollers::PollRun by_time{true};
    return poll(PollMode::normal, &by_time);
  }
  std::size_t activity_requests() const { return server.count("GET", "/api/activities/individual-activity/"); }
  // 2026-12-15 09:00 UTC on the manual clock.
  sys_seconds now() const { return floor<seconds>(clock->system_now()); }
};

}  // namespace

TEST(PollCutoff, NormalLooksBackTenDaysAndBackfillToTheLatestFirstOfJune) {
  struct Case {
    sys_seconds now;
    PollMode mode;
    sys_seconds cutoff;
  };
  const Case cases[] = {
      {at(2026, 3, 11, 10, 0), PollMode::normal, at(2026, 3, 1, 10, 0)},
      // 1 June 00:00 at +03:00 is 31 May 21:00 UTC; the instant itself belongs to the new year.
      {at(2026, 5, 31, 20, 59, 59), PollMode::backfill, at(2025, 5, 31, 21, 0)},
      {at(2026, 5, 31, 21, 0, 0), PollMode::backfill, at(2026, 5, 31, 21, 0)},
      {at(2026, 12, 31, 22, 0), PollMode::backfill, at(2026, 5, 31, 21, 0)},  // already 2027 at +03:00
      {at(2027, 1, 1, 0, 0), PollMode::backfill, at(2026, 5, 31, 21, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pollers::poll_cutoff(c.now, c.mode), system_clock::time_point(c.cutoff))
        << fmt::format("{:%F %T}", util::utc_tm(c.now));
  }
}

TEST(FilterTimePage, StopsAtTheFirstStoredOrTooOldAndSkipsUnreadableTimes) {
  auto cutoff = system_clock::time_point(at(2026, 3, 1, 10, 0));
  auto now = cutoff + days(10);
  auto a = [](std::string uuid, std::string time) { return test::PollerTest::record(uuid, "p", time); };
  std::vector<db::Activity> page{a("n1", "2026-03-02T10:00:00+03:00"), a("bad", "öğle"),
                                 a("edge", "2026-03-01T13:00:00+03:00"), a("old", "2026-03-01T12:59:59+03:00"),
                                 a("after", "2026-03-05T10:00:00+03:00")};
  auto r = pollers::filter_time_page(page, {}, cutoff, now);
  EXPECT_EQ(uuids(r.taken), (std::vector<std::string>{"n1", "edge"})) << "a time equal to the cutoff is taken";
  EXPECT_TRUE(r.passed_cutoff);
  EXPECT_FALSE(r.met_stored);

  r = pollers::filter_time_page(page, {"edge"}, cutoff, now);
  EXPECT_EQ(uuids(r.taken), (std::vector<std::string>{"n1"}));
  EXPECT_TRUE(r.met_stored);
  EXPECT_FALSE(r.passed_cutoff);

  r = pollers::filter_time_page({page[0], page[1]}, {"elsewhere"}, cutoff, now);
  EXPECT_EQ(uuids(r.taken), (std::vector<std::string>{"n1"}));
  EXPECT_FALSE(r.met_stored || r.passed_cutoff) << "running off the page sets neither flag";
}

// The server lists the readings of one second in no set order: a new one after a stored one of its
// second is still taken, and the list ends at the first reading of another second.
TEST(FilterTimePage, TheStoredReadingsSecondIsReadToItsEnd) {
  auto cutoff = system_clock::time_point(at(2026, 3, 1, 10, 0));
  auto now = cutoff + days(10);
  auto a = [](std::string uuid, std::string time) { return test::PollerTest::record(uuid, "p", time); };
  std::vector<db::Activity> page{a("n1", "2026-03-02T10:00:05+03:00"), a("s1", "2026-03-02T10:00:00+03:00"),
                                 a("n2", "2026-03-02T07:00:00Z"),        a("s2", "2026-03-02T10:00:00+03:00"),
                                 a("n3", "2026-03-02T10:00:00+03:00"), a("gap", "2026-03-02T09:59:59+03:00")};
  auto r = pollers::filter_time_page(page, {"s1", "s2"}, cutoff, now);
  EXPECT_EQ(uuids(r.taken), (std::vector<std::string>{"n1", "n2", "n3"})) << "the same instant in another offset counts";
  EXPECT_TRUE(r.met_stored);

  r = pollers::filter_time_page({page[0], page[1], page[2]}, {"s1"}, cutoff, now);
  EXPECT_EQ(uuids(r.taken), (std::vector<std::string>{"n1", "n2"}));
  EXPECT_FALSE(r.met_stored) << "the second may go on on the next page";
}

// Newest record first, page by page: what the walk takes and where it ends. Settled stored
// readings end it only five in a row; recently stored ones, and readings older than the cutoff,
// are passed over within their bounds.
TEST(ArrivalWalk, EndsAtSettledStoredReadingsInARowAndPassesWhatMayLieAboveLateRecords) {
  const auto cutoff = system_clock::time_point(at(2026, 3, 1, 10, 0));
  const auto last_poll = system_clock::time_point(at(2026, 3, 11, 9, 0));
  const auto settled_before = last_poll - pollers::kLateCommit;
  auto a = [](std::string uuid, std::string time) { return test::PollerTest::record(uuid, "p", time); };
  const std::string fresh = "2026-03-11T12:00:00+03:00", old = "2026-03-01T12:59:59+03:00";
  // n: new; s: stored and settled; r: stored by the last poll; u: stored at a time that does not
  // read; o: older than the cutoff; ?: a time that does not read.
  auto page_of = [&](std::string_view pattern, std::string prefix, pollers::StoredReadings& stored) {
    std::vector<db::Activity> out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      auto uuid = fmt::format("{}{}{}", prefix, pattern[i], i);
      out.push_back(a(uuid, pattern[i] == 'o' ? old : pattern[i] == '?' ? "öğle" : fresh));
      if (pattern[i] == 's') stored.emplace(uuid, last_poll - hours(1));
      if (pattern[i] == 'u') stored.emplace(uuid, std::nullopt);
      if (pattern[i] == 'r') stored.emplace(uuid, last_poll);
    }
    return out;
  };
  struct Case {
    const char* what;
    std::vector<std::string> pages;  // one letter a reading, see page_of
    std::size_t taken;               // new readings taken
    std::size_t pages_read;
    bool met_stored, passed_cutoff;
  };
  const std::string hundred_r(100, 'r');
  const Case cases[] = {
      {"new ones above settled ones", {"nnsssss" "nn"}, 2, 1, true, false},
      {"a stored one listed again above new ones", {"snnnsssss"}, 3, 1, true, false},
      {"four listed again, then new", {"ssssnnsssss"}, 2, 1, true, false},
      {"late records below the last poll's", {"rrnrrsrnsssss"}, 2, 1, true, false},
      {"settled in a row across a page's end", {"nnnsss", "ssn"}, 3, 2, true, false},
      {"unreadable stored times count as settled", {"uuuuun"}, 0, 1, true, false},
      {"unparsable times are passed over", {"?n?sssss"}, 1, 1, true, false},
      {"the hundred and first recent one ends the walk", {hundred_r + "rn"}, 0, 1, true, false},
      {"a hundred recent ones, then a late one", {hundred_r + "nsssss"}, 1, 1, true, false},
      {"an old backlog above new ones", {std::string(20, 'o'), std::string(20, 'o'), "oonnnsssss"}, 3, 3, true,
       false},
      {"the end of the list", {"nn", "n"}, 3, 2, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pollers::ArrivalWalk walk(cutoff, settled_before);
    std::size_t taken = 0, read = 0;
    pollers::FilteredPage last;
    for (std::size_t p = 0; p < c.pages.size(); ++p) {
      pollers::StoredReadings stored;
      auto page = page_of(c.pages[p], fmt::format("p{}-", p), stored);
      last = walk.page(page, stored);
      ++read;
      taken += last.taken.size();
      if (last.met_stored || last.passed_cutoff) break;
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(read, c.pages_read);
    EXPECT_EQ(last.met_stored, c.met_stored);
    EXPECT_EQ(last.passed_cutoff, c.passed_cutoff);
  }

  // Fifty pages in a row of readings older than the cutoff end the walk; one new reading among
  // them starts the count again.
  for (bool one_new : {false, true}) {
    SCOPED_TRACE(one_new ? "a new one on page 30" : "only old ones");
    pollers::ArrivalWalk walk(cutoff, settled_before);
    std::uint32_t read = 0;
    pollers::FilteredPage last;
    while (read < 200 && !last.passed_cutoff && !last.met_stored) {
      pollers::StoredReadings stored;
      auto page = page_of(one_new && read == 29 ? "n" + std::string(19, 'o') : std::string(20, 'o'),
                          fmt::format("p{}-", read), stored);
      last = walk.page(page, stored);
      ++read;
    }
    EXPECT_TRUE(last.passed_cutoff);
    EXPECT_EQ(read, one_new ? 30 + pollers::kOldPagesEnd : pollers::kOldPagesEnd);
  }

  // At a run's first poll the previous one's start is not known: the stored readings within 12 s
  // of the newest one met are recent, whichever comes first.
  {
    pollers::ArrivalWalk walk(cutoff, std::nullopt);
    pollers::StoredReadings stored;
    std::vector<db::Activity> page{a("again", fresh), a("n1", fresh), a("y1", fresh), a("y2", fresh), a("late", fresh),
                                   a("y3", fresh)};
    stored.emplace("again", last_poll - days(2));  // listed again under a new id
    stored.emplace("y1", last_poll);
    stored.emplace("y2", last_poll - pollers::kLateCommitAtStart);
    stored.emplace("y3", last_poll - pollers::kLateCommitAtStart - seconds(1));
    for (int i = 0; i < 4; ++i) {
      page.push_back(a(fmt::format("z{}", i), fresh));
      stored.emplace(fmt::format("z{}", i), last_poll - hours(2));
    }
    auto r = walk.page(page, stored);
    EXPECT_EQ(uuids(r.taken), (std::vector<std::string>{"n1", "late"}));
    EXPECT_TRUE(r.met_stored) << "y3 and the four below it are settled";
  }
}

TEST(PollError, TextsCarryTheKind) {
  EXPECT_EQ((pollers::PollError{pollers::PollError::Kind::api, "not authenticated"}.text()), "api: not authenticated");
  EXPECT_EQ((pollers::PollError{pollers::PollError::Kind::db, "query: locked"}.text()), "db: query: locked");
  EXPECT_EQ((pollers::PollError{pollers::PollError::Kind::sync, "identity: x"}.text()), "sync: identity: x");
}

// 20 new activities on page 1 and a page 2 whose third one is stored: 22 taken, oldest first,
// stamped once, stored; known people add nobody, so no merge work runs.
TEST_F(Poll, ReadsUntilTheFirstStoredActivityAndStoresOldestFirst) {
  person("p1", "Ayşe");
  auto list = minutes_back(30, "a", "p1", now() - hours(1));
  for (int i = 22; i < 30; ++i) stored_activity(list[i]);
  run("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
      "server_updated_at) VALUES ('base', 'p1', 'entry', '2026-12-01T00:00:00+00:00', '', '')");
  server.set_activities(reversed(list));
  int merges = 0;
  services.auto_merge_after_sync = [&](db::Pool&) -> std::expected<std::vector<pollers::MergeResult>, std::string> {
    ++merges;
    return std::vector<pollers::MergeResult>{};
  };

  auto r = poll(PollMode::normal);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->activities.size(), 22u);
  EXPECT_EQ(r->activities.front().uuid, "a-00021");
  EXPECT_EQ(r->activities.back().uuid, "a-00000");
  for (const auto& a : r->activities) EXPECT_EQ(a.local_inserted_at, "2026-12-15T09:00:00+00:00");
  EXPECT_EQ(r->pages_fetched, 2u);
  EXPECT_EQ(r->people_added, 0u);
  EXPECT_EQ(merges, 0);
  EXPECT_FALSE(r->candidates_refreshed);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities"), 31);
  EXPECT_EQ(text("SELECT local_inserted_at FROM activities WHERE uuid = 'a-00005'"), "2026-12-15T09:00:00+00:00");

  // Nothing new. The next poll reads again what this one stored, below which a record the server
  // commits late may still come, and ends at five settled ones in a row; once a poll has begun
  // more than 10 s after the store, the next one's first page ends the walk.
  pollers::PollRun run;
  run.last_start = clock->system_now();
  clock->advance(pollers::kLateCommit + seconds(1));
  r = poll(PollMode::normal, &run);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->activities.empty());
  EXPECT_EQ(r->pages_fetched, 2u) << "the last poll began at the store";
  clock->advance(seconds(1));
  r = poll(PollMode::normal, &run);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->activities.empty());
  EXPECT_EQ(r->pages_fetched, 1u);
}

// By activity time, a reading that arrives after a stored one of the same second is listed after
// it (the fake keeps the order of arrival within a second, as the server may).
TEST_F(Poll, ByTimeAReadingOfTheLastStoredSecondIsNotMissed) {
  person("p1", "Ayşe");
  // Settled, so that the stored reading is one the walk stops at.
  auto second = fmt::format("{:%FT%T}+00:00", util::utc_tm(now() - minutes(10)));
  auto first = record("first", "p1", second);
  server.set_activities({first});
  auto r = poll_by_time();
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(uuids(r->activities), (std::vector<std::string>{"first"}));

  server.set_activities({first, record("second", "p1", second)});
  r = poll_by_time();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(uuids(r->activities), (std::vector<std::string>{"second"}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities"), 2);
}

// By activity time, the reading a camera or server clock running ahead stamped a day ahead is
// stored and stays at the top of the list. It must not end the walks after it, or nothing new is
// taken until that day comes.
TEST_F(Poll, ByTimeAReadingStampedAheadOfTheClockDoesNotSilenceThePoll) {
  person("p1", "Ayşe");
  auto base = record("base", "p1", stamp(now() - hours(2)));
  auto ahead = record("ahead", "p1", stamp(now() + days(1)));
  stored_activity(base);
  server.set_activities({base, ahead});
  auto r = poll_by_time();
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(uuids(r->activities), (std::vector<std::string>{"ahead"}));

  // 501 readings, one each 10 s back from a second ago, all listed below the one ahead.
  std::vector<db::Activity> list{base, ahead};
  for (int k = 0; k <= 500; ++k) list.push_back(record(fmt::format("n-{:03}", k), "p1", stamp(now() - seconds(1 + 10 * k))));
  server.set_activities(list);
  r = poll_by_time();
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->activities.size(), 501u);
  EXPECT_EQ(r->activities.front().uuid, "n-500");
  EXPECT_EQ(r->activities.back().uuid, "n-000");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities"), 503);

  // Nothing new: the walk passes the one ahead and the last five minutes, and ends at the first
  // reading older than that (n-030, 301 s back, on page 2).
  r = poll_by_time();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->activities.empty());
  EXPECT_EQ(r->pages_fetched, 2u);
}

// By activity time, where a stored reading S stands against the clock decides whether a new
// reading listed just below it is still read: only a settled S (five minutes old or more) ends the
// walk.
TEST_F(Poll, ByTimeOnlyASettledStoredReadingEndsTheWalk) {
  person("p1", "Ayşe");
  struct Case {
    const char* what;
    seconds stored_at;  // from now
    bool new_one_taken;
  };
  const Case cases[] = {
      {"a day ahead", days(1), true},
      {"a camera 120 s fast", seconds(120), true},
      {"a second ahead", seconds(1), true},
      {"two minutes behind", -minutes(2), true},
      {"just short of settled", -minutes(5) + seconds(1), true},
      {"settled to the second", -minutes(5), false},
      {"ten minutes behind", -minutes(10), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run("DELETE FROM activities");
    auto base = record("base", "p1", stamp(now() - hours(1)));
    auto s = record("stored", "p1", stamp(now() + c.stored_at));
    auto below = record("new", "p1", stamp(std::min(now() + c.stored_at, now()) - seconds(1)));
    stored_activity(base);
    stored_activity(s);
    server.set_activities({base, below, s});
    auto r = poll_by_time();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(uuids(r->activities), c.new_one_taken ? std::vector<std::string>{"new"} : std::vector<std::string>{});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities WHERE uuid = 'new'"), c.new_one_taken ? 1 : 0);
  }
}

TEST_F(Poll, NormalModeStopsTenDaysBackAndAnEmptyListReadsOnePage) {
  person("p1", "Ayşe");
  auto edge = now() - seconds(864000);
  server.set_activities({record("oldest", "p1", "2026-01-01T00:00:00+03:00"),
                         record("older", "p1", fmt::format("{:%FT%T}+00:00", util::utc_tm(edge - seconds(1)))),
                         record("edge", "p1", fmt::format("{:%FT%T}+00:00", util::utc_tm(edge))),
                         record("new", "p1", fmt::format("{:%FT%T}+00:00", util::utc_tm(now() - hours(2))))});
  auto r = poll(PollMode::normal);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(uuids(r->activities), (std::vector<std::string>{"edge", "new"}));

  server.set_activities({});
  auto before = activity_requests();
  r = poll(PollMode::normal);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->activities.empty());
  EXPECT_EQ(r->pages_fetched, 1u);
  EXPECT_EQ(activity_requests() - before, 1u);
}

// Backfill reads both lists back to 1 June and keeps them apart: the manually matched ones
// (oldest first) before the others (oldest first), even when the others are older.
TEST_F(Poll, BackfillPutsManualMatchesFirstAndPersonsUnknownAreAdded) {
  server.set_individuals({test::person_record("p1", "Ayşe"), test::person_record("p2", "Mehmet")});
  server.set_activities({
      record("u-may", "p1", "2026-05-31T23:59:59+03:00"),
      record("u-june", "p1", "2026-06-01T00:00:00+03:00"),
      record("m-old", "p2", "2026-07-01T10:00:00+03:00", true),
      record("m-new", "p2", "2026-12-14T10:00:00+03:00", true),
      record("u-new", "p1", "2026-12-15T08:00:00+03:00"),
  });
  int merges = 0;
  services.auto_merge_after_sync = [&](db::Pool&) -> std::expected<std::vector<pollers::MergeResult>, std::string> {
    ++merges;
    return std::unexpected(std::string("merge broke"));
  };
  services.people.refresh_merge_candidates = [](db::Pool&) -> std::expected<std::uint64_t, std::string> { return 4; };
  test::LogCapture logs("warn");

  auto r = poll(PollMode::backfill);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(uuids(r->activities), (std::vector<std::string>{"m-old", "m-new", "u-june", "u-new"}));
  EXPECT_EQ(r->pages_fetched, 2u);
  EXPECT_EQ(r->people_added, 2u);
  EXPECT_EQ(merges, 1);
  EXPECT_TRUE(r->merges.empty()) << "a failed merge leaves an empty list";
  EXPECT_TRUE(r->candidates_refreshed);
  EXPECT_EQ(r->candidate_count, 4u);
  EXPECT_EQ(logs.count("poll sonrası otomatik kişi birleştirme başarısız error=\"merge broke\""), 1u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM individuals WHERE full_name = 'Mehmet'"), 1);

  // The manual list is read even when the other is empty.
  server.set_activities({record("m-late", "p2", "2026-12-15T10:00:00+03:00", true)});
  r = poll(PollMode::backfill);
  ASSERT_TRUE(r);
  EXPECT_EQ(uuids(r->activities), (std::vector<std::string>{"m-late"}));
}

TEST_F(Poll, FailuresAreKindedAndStoreNothing) {
  person("p1", "Ayşe");
  server.set_activities(minutes_back(25, "a", "p1", now()));
  server.script("/api/activities/individual-activity/",
                {fakes::FakeResponse::json(R"({"count":25,"next":"http://x/api/activities/individual-activity/?page=2","previous":null,"results":[]})"),
                 fakes::FakeResponse::json(R"({"detail":"boom"})", 500)});
  auto r = poll(PollMode::normal);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, pollers::PollError::Kind::api);
  EXPECT_TRUE(r.error().text().starts_with("api: bad status 500")) << r.error().text();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities"), 0);

  // A person the server cannot name and the canonical lookup refuses: the store fails.
  server.set_activities({record("x", "ghost", "2026-12-15T10:00:00+03:00")});
  services.people.resolve_canonical_person = [](db::Connection&, const std::string&)
      -> std::expected<std::string, people::PeopleError> { return std::unexpected(people::PeopleError(people::PeopleErrorKind::invalid_merge_lineage)); };
  r = poll(PollMode::normal);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "sync: identity: invalid_merge_lineage");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities"), 0);
}

TEST_F(Poll, AServerThatNeverEndsIsReadForExactlyAThousandPages) {
  person("p1", "Ayşe");
  server.set_activities(minutes_back(20 * 1000 + 5, "a", "p1", now()));
  test::LogCapture logs("warn");
  pollers::PollRun run;
  std::unordered_set<std::string> taken;
  auto fetched = test::run_async(
      pollers::fetch_activity_changes(pool, *client, PollMode::normal, clock->system_now() - days(30), false,
                                      clock->system_now(), run, taken),
      seconds(120));
  ASSERT_TRUE(fetched) << fetched.error().text();
  EXPECT_EQ(fetched->pages, 1000u);
  EXPECT_EQ(fetched->activities.size(), 20000u);
  EXPECT_EQ(activity_requests(), 1000u);
  EXPECT_EQ(logs.count("reached max pages limit pages_fetched=1000"), 1u);
}

// A camera that writes its local time as UTC is three hours ahead all day, and a busy minute fills
// pages: by arrival the walk ends at the stored readings whatever their times, so once the
// readings a poll stored are settled, a poll with nothing new reads one page and the next ordinary
// reading is taken at once. Right after a burst the walk passes over what it just stored, at most
// five pages of it.
TEST_F(Poll, ReadingsStampedAheadOrOfTheLastMinutesCostOnePageWhenNothingIsNew) {
  person("p1", "Ayşe");
  auto base = record("base", "p1", stamp(now() - hours(1)));
  stored_activity(base);
  std::vector<db::Activity> list{base};
  for (int i = 0; i < 300; ++i) {
    list.push_back(record(fmt::format("recent-{:03}", i), "p1", stamp(now() - seconds(299 - i))));
    if (i % 3 == 0) list.push_back(record(fmt::format("ahead-{:03}", i / 3), "p1", stamp(now() + hours(3) - seconds(i))));
  }
  server.set_activities(list);
  pollers::PollRun run;
  auto r = poll(PollMode::normal, &run);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->activities.size(), 400u);
  EXPECT_EQ(r->activities.front().uuid, "recent-000") << "oldest first: as the server received them";
  EXPECT_EQ(r->activities.back().uuid, "recent-299");
  EXPECT_EQ(r->pages_fetched, 21u);

  struct Step {
    seconds after;  // since the burst was stored
    std::uint32_t pages;
  };
  // The poll at 11 s still reads the burst again: the one before it began within 10 s of it.
  const Step steps[] = {{seconds(1), 6}, {seconds(11), 6}, {seconds(12), 1}, {seconds(40), 1}};
  const auto stored_at = clock->system_now();
  for (const auto& step : steps) {
    clock->set_system_now(stored_at + step.after);
    auto before = activity_requests();
    r = poll(PollMode::normal, &run);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->activities.empty());
    EXPECT_EQ(r->pages_fetched, step.pages) << step.after.count() << " s after";
    EXPECT_EQ(activity_requests() - before, step.pages);
  }

  list.push_back(record("ordinary", "p1", stamp(now())));
  server.set_activities(list);
  r = poll(PollMode::normal, &run);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(uuids(r->activities), (std::vector<std::string>{"ordinary"}));
  EXPECT_EQ(r->pages_fetched, 1u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities"), 402);
}

// Readings that reach the server after a stored one whose time is later: a camera twenty minutes
// behind, an upload two days late. They are listed above it by arrival and taken by the next poll;
// one older than the cutoff is not taken, and what came before it still is.
TEST_F(Poll, AReadingThatReachesTheServerLateIsTakenByTheNextPoll) {
  person("p1", "Ayşe");
  auto base = record("base", "p1", stamp(now() - hours(1)));
  auto settled = record("settled", "p1", stamp(now() - minutes(10)));
  stored_activity(base);
  std::vector<db::Activity> list{base, settled};
  server.set_activities(list);
  auto r = poll(PollMode::normal);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(uuids(r->activities), (std::vector<std::string>{"settled"}));

  list.push_back(record("behind", "p1", stamp(now() - minutes(20))));
  list.push_back(record("too-old", "p1", stamp(now() - days(11))));
  list.push_back(record("outage", "p1", stamp(now() - days(2))));
  server.set_activities(list);
  r = poll(PollMode::normal);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(uuids(r->activities), (std::vector<std::string>{"behind", "outage"}));
  EXPECT_EQ(r->pages_fetched, 1u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities WHERE uuid = 'too-old'"), 0);
}

// A list that holds none of the stored readings and nothing but old readings below the new ones
// (a server that lost what was stored) is read fifty pages of old readings deep, not to its end.
TEST_F(Poll, FiftyPagesInARowOlderThanTheCutoffEndTheWalk) {
  person("p1", "Ayşe");
  auto list = reversed(minutes_back(1200, "old", "p1", now() - days(12)));
  for (auto& a : reversed(minutes_back(5, "new", "p1", now()))) list.push_back(a);
  server.set_activities(list);
  auto r = poll(PollMode::normal);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(uuids(r->activities), (std::vector<std::string>{"new-00004", "new-00003", "new-00002", "new-00001", "new-00000"}));
  EXPECT_EQ(r->pages_fetched, 1 + pollers::kOldPagesEnd) << "page 1 holds the new ones and 15 old";
}

namespace {

// The server's list as time goes on: each reading in the order of its record id, listed from the
// moment its record is committed and, once deleted, no more.
struct Listing {
  db::Activity reading;
  system_clock::time_point from;
  std::optional<system_clock::time_point> until = std::nullopt;
  bool wanted = true;  // at or after the cutoff and not stored before: taken, once
};

// The program runs from `first` to `last`, polling every second; a new run knows nothing of the
// last.
struct Run {
  system_clock::time_point first, last;
};

struct ListingCase {
  std::string what;
  std::vector<Listing> list;
  std::vector<Run> runs;
  std::size_t refuse_arrival_from_page = 0;  // 0: never
};

system_clock::time_point ms_at(sys_seconds t, std::int64_t ms) { return system_clock::time_point(t) + milliseconds(ms); }

}  // namespace

// Whatever the server lists, in whatever order of ids, each reading at or after the cutoff is taken
// by the first poll after it is listed, once; nothing older than the cutoff, nothing stored again.
TEST_F(Poll, EveryReadingListedIsTakenByTheNextPollOnce) {
  person("p1", "Ayşe");
  const auto t0 = now();
  auto reading = [](std::string uuid, system_clock::time_point at) {
    return record(uuid, "p1", stamp(floor<seconds>(at)));
  };
  auto listed_at_stamp = [&](std::string uuid, system_clock::time_point at) {
    return Listing{reading(uuid, at), at};
  };
  std::vector<ListingCase> cases;

  // (a) Off for the night: evening readings, then a camera's backlog older than the cutoff above them.
  for (int backlog : {25, 200}) {
    ListingCase c{fmt::format("a night away, then a backlog of {} older than the cutoff", backlog), {}, {}};
    const auto yesterday = t0 - days(1);
    for (int i = 0; i < 40; ++i) c.list.push_back(listed_at_stamp(fmt::format("day-{:02}", i), yesterday + minutes(i)));
    for (int i = 0; i < 30; ++i) c.list.push_back(listed_at_stamp(fmt::format("eve-{:02}", i), yesterday + hours(9) + minutes(i)));
    for (int i = 0; i < backlog; ++i)
      c.list.push_back({reading(fmt::format("backlog-{:03}", i), t0 - days(11) + minutes(i)), yesterday + hours(10), {}, false});
    c.runs = {{yesterday + hours(8), yesterday + hours(8) + seconds(2)}, {t0, t0 + seconds(2)}};
    cases.push_back(std::move(c));
  }

  // (b) A first sync whose newest arrivals are a late upload from before 1 June.
  {
    ListingCase c{"a first sync below a late upload from before 1 June", {}, {}};
    const auto june = system_clock::time_point(at(2026, 6, 2, 7, 0));
    for (int i = 0; i < 100; ++i) c.list.push_back(listed_at_stamp(fmt::format("summer-{:03}", i), june + hours(14 * i)));
    for (int i = 0; i < 25; ++i)
      c.list.push_back({reading(fmt::format("may-{:02}", i), system_clock::time_point(at(2026, 5, 20, 7, i))), t0 - hours(1), {}, false});
    c.runs = {{t0, t0 + seconds(2)}};
    cases.push_back(std::move(c));
  }

  // (c) Records committed out of the order of their ids, up to 10 s after one with a higher id: at
  // one reading every 10 s, and at a school morning's seven a second.
  auto base = [&](ListingCase& c, int n) {
    for (int i = 0; i < n; ++i) c.list.push_back(listed_at_stamp(fmt::format("base-{:02}", i), t0 - hours(1) + seconds(i)));
  };
  {
    ListingCase c{"one reading every 10 s, some committed late", {}, {}};
    base(c, 5);
    const milliseconds late[] = {milliseconds(3000), milliseconds(300), milliseconds(10000), milliseconds(6500)};
    for (int i = 0; i < 12; ++i) {
      const system_clock::time_point id_at = t0 + seconds(5) + seconds(10 * i);
      system_clock::time_point commit = id_at;
      // Every third record is committed only after the next one, up to 10 s after it.
      if (i % 3 == 0 && i + 1 < 12) commit = id_at + seconds(10) + late[(i / 3) % 4];
      c.list.push_back({reading(fmt::format("slow-{:02}", i), id_at), commit});
    }
    c.runs = {{t0, t0 + seconds(140)}};
    cases.push_back(std::move(c));
  }
  {
    ListingCase c{"seven readings a second, some committed up to 10 s late", {}, {}};
    base(c, 5);
    for (int i = 0; i < 210; ++i) {
      auto id_at = ms_at(t0 + seconds(5), i * 1000 / 7);
      auto commit = id_at;
      if (i % 10 == 3) commit = id_at + milliseconds(2500 * ((i / 10) % 4 + 1));
      c.list.push_back({reading(fmt::format("busy-{:03}", i), id_at), commit});
    }
    c.runs = {{t0, t0 + seconds(50)}};
    cases.push_back(std::move(c));
  }

  // (d) A stored reading deleted and listed again under a new id, above three new ones.
  {
    ListingCase c{"a stored reading listed again above new ones", {}, {}};
    base(c, 10);
    c.list[5].until = ms_at(t0 + seconds(15), 500);
    for (int i = 0; i < 3; ++i) c.list.push_back({reading(fmt::format("new-{}", i), t0 + seconds(15)), ms_at(t0 + seconds(15), 200 + 100 * i)});
    c.list.push_back({c.list[5].reading, ms_at(t0 + seconds(15), 600), {}, false});
    c.runs = {{t0, t0 + seconds(20)}};
    cases.push_back(std::move(c));
  }

  // (e) A 400 to page 2 by arrival while 30 readings wait.
  {
    ListingCase c{"a 400 to page 2 by arrival", {}, {}};
    base(c, 10);
    for (int i = 0; i < 30; ++i) c.list.push_back({reading(fmt::format("wait-{:02}", i), t0 + seconds(4)), ms_at(t0 + seconds(4), 500)});
    c.refuse_arrival_from_page = 2;
    c.runs = {{t0, t0 + seconds(8)}};
    cases.push_back(std::move(c));
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run("DELETE FROM activities");
    server.refuse_ordering(c.refuse_arrival_from_page ? std::optional<std::string>("-id") : std::nullopt,
                           c.refuse_arrival_from_page);
    std::map<std::string, system_clock::time_point> taken_at;
    std::vector<system_clock::time_point> polls;
    std::size_t announced = 0;
    for (const auto& window : c.runs) {
      pollers::PollRun prun;
      for (auto t = window.first; t <= window.last; t += seconds(1)) {
        clock->set_system_now(t);
        polls.push_back(t);
        std::vector<db::Activity> listed;
        for (const auto& l : c.list)
          if (l.from <= t && (!l.until || t < *l.until)) listed.push_back(l.reading);
        server.set_activities(listed);
        auto r = test::run_async(pollers::poll_in_current_mode(pool, *client, services, clock, &prun));
        ASSERT_TRUE(r) << r.error().text();
        for (const auto& a : r->activities) EXPECT_TRUE(taken_at.emplace(a.uuid, t).second) << a.uuid << " taken twice";
        announced += r->activities.size();
      }
    }
    std::set<std::string> wanted;
    for (const auto& l : c.list) {
      if (!l.wanted) continue;
      wanted.insert(l.reading.uuid);
      auto first = std::find_if(polls.begin(), polls.end(), [&](auto t) { return t >= l.from; });
      ASSERT_NE(first, polls.end()) << l.reading.uuid;
      auto got = taken_at.find(l.reading.uuid);
      if (got == taken_at.end()) {
        ADD_FAILURE() << l.reading.uuid << " never taken";
        continue;
      }
      EXPECT_EQ(got->second, *first) << l.reading.uuid << " taken "
                                     << duration_cast<seconds>(got->second - *first).count() << " s late";
    }
    for (const auto& [uuid, when] : taken_at) EXPECT_TRUE(wanted.contains(uuid)) << uuid << " is older than the cutoff";
    EXPECT_EQ(announced, wanted.size());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities"), static_cast<std::int64_t>(wanted.size()));
  }
  server.refuse_ordering(std::nullopt);
}

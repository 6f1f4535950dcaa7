// The activity reads as the desktop calls them, over a real migrated database seeded around the
// edges of a day: the paged list, one person's day, the counters, the day bounds with the
// short-span rule, the argument and database failures, and the query plan of the day bounds.
#include "core/app.hpp"
#include "core/state.hpp"
#include "db/queries/activities.hpp"
#include "fakes/fake_shell.hpp"
#include "runtime/runtime.hpp"
#include "support/commands.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"
#include "util/calendar.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorel::test {
namespace {

TEST(DropShortExitPairs, ClearsSpansOfLessThanAMinuteByInstant) {
  struct Case {
    std::string first, last;
    bool cleared;
  };
  const Case cases[] = {
      {"2025-06-02T08:00:00+03:00", "2025-06-02T08:00:59.900+03:00", true},  // 59.9 s is 59 whole seconds
      {"2025-06-02T08:00:00+03:00", "2025-06-02T08:01:00+03:00", false},
      {"2025-06-02T08:00:00+03:00", "2025-06-02T08:00:00+03:00", true},
      {"2025-06-02T08:00:30+03:00", "2025-06-02T08:00:00+03:00", true},      // negative spans are short too
      {"2025-06-02T08:00:00+03:00", "2025-06-02T05:00:30Z", true},           // 30 s apart, other offset
      {"2025-06-02T08:00:00+03:00", "2025-06-02T05:10:00+00:00", false},     // text order differs from time order
      {"2025-06-02 08:00", "2025-06-02T08:00:10+03:00", false},              // unreadable: left as it is
      {"2025-06-02T08:00:00+03:00", "yesterday", false},
  };
  std::vector<db::PresenceSpanRow> rows;
  for (const auto& c : cases) rows.push_back({"p" + std::to_string(rows.size()), c.first, c.last, c.last});
  auto out = db::drop_short_exit_pairs(rows);
  ASSERT_EQ(out.size(), rows.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(cases[i].first + " / " + cases[i].last);
    EXPECT_EQ(out[i].uuid, rows[i].uuid);
    EXPECT_EQ(out[i].first_seen, cases[i].first);
    EXPECT_EQ(out[i].last_seen.has_value(), !cases[i].cleared);
    EXPECT_EQ(out[i].last_exit_at.has_value(), !cases[i].cleared);
  }
}

class ActivityCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = open_migrated_pool(dir_.path() / "quorel.db");
    state->pool->set(pool_);
  }
  void TearDown() override { rt.shutdown(); }

  template <class... A>
  void exec(std::string_view sql, const A&... args) {
    auto c = value_or_fail(pool_->acquire());
    auto r = c->execute(sql, args...);
    ASSERT_TRUE(r) << sql << ": " << r.error();
  }
  void person(const std::string& uuid, std::optional<int> type, bool deleted = false) {
    exec("INSERT INTO individuals (uuid, full_name, individual_type, deleted_at) VALUES (?1, ?1, ?2, ?3)", uuid, type,
         deleted ? std::optional<std::string>("2025-01-01T00:00:00Z") : std::nullopt);
  }
  void activity(const std::string& uuid, const std::string& who, const std::string& type, const std::string& time) {
    exec("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
         "server_updated_at) VALUES (?1, ?2, ?3, ?4, 'c', 'u')",
         uuid, who, type, time);
  }
  // An activity whose person row is gone (stored before a purge with the key checks off).
  void orphan_activity(const std::string& uuid, const std::string& who, const std::string& time) {
    auto c = value_or_fail(pool_->acquire());
    auto r = c->execute_batch("PRAGMA foreign_keys = OFF; INSERT INTO activities (uuid, individual_uuid, activity_type, "
                              "activity_time, server_created_at, server_updated_at) VALUES ('" + uuid + "', '" + who +
                              "', 'entry', '" + time + "', 'c', 'u'); PRAGMA foreign_keys = ON;");
    ASSERT_TRUE(r) << r.error();
  }
  nlohmann::ordered_json ok(const std::string& name, nlohmann::json args) {
    auto r = call_command(app, name, std::move(args));
    if (!r) throw std::runtime_error(name + ": " + r.error().text());
    return nlohmann::ordered_json::parse(*r);
  }
  std::string text(const std::string& name, nlohmann::json args) {
    auto r = call_command(app, name, std::move(args));
    return r ? *r : "error: " + r.error().text();
  }
  // The day bounds keyed by uuid (the statement sets no order).
  std::map<std::string, nlohmann::ordered_json> bounds(nlohmann::json args) {
    std::map<std::string, nlohmann::ordered_json> out;
    for (auto& row : ok("get_day_individual_bounds", std::move(args))) out[row["uuid"].get<std::string>()] = row;
    return out;
  }

  TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
  runtime::Runtime rt{2};
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  core::AppHandle app{state, shell, rt.executor(), runtime::system_clock()};
};

TEST_F(ActivityCommands, AnEducatorsMorning) {
  person("e1", 2);
  activity("a1", "e1", "entry", "2025-06-02T07:00:10+03:00");
  activity("a2", "e1", "exit", "2025-06-02T07:30:00+03:00");

  EXPECT_EQ(text("get_day_individual_bounds", {{"date", "2025-06-02"}, {"individualType", 2}}),
            R"([{"uuid":"e1","first_seen":"2025-06-02T07:00:10+03:00","last_seen":"2025-06-02T07:30:00+03:00",)"
            R"("last_exit_at":"2025-06-02T07:30:00+03:00"}])");
  auto page = ok("query_activities", {{"filter", nlohmann::json::object()}, {"page", 1}, {"pageSize", 1}});
  EXPECT_EQ(page["total"], 2);
  ASSERT_EQ(page["items"].size(), 1u);
  EXPECT_EQ(page["items"][0].dump(),
            R"({"uuid":"a2","individual_uuid":"e1","activity_type":"exit","activity_time":"2025-06-02T07:30:00+03:00",)"
            R"("is_matched_manually":false,"manuel_match_time":null,"manual_match_similarity_score":null,"roi_url":null,)"
            R"("created_at":"c","updated_at":"u","local_inserted_at":)" +
                page["items"][0]["local_inserted_at"].dump() + "}");
  EXPECT_EQ(text("get_daily_counts", {{"startOfDay", "2025-06-02T00:00:00+03:00"}}),
            R"({"entries":1,"exits":1,"educators_entered":1,"students_entered":0})");
  EXPECT_EQ(text("get_person_day_activities", {{"uuid", "e1"}, {"date", "2025-06-02"}}),
            R"([{"activity_type":"entry","activity_time":"2025-06-02T07:00:10+03:00"},)"
            R"({"activity_type":"exit","activity_time":"2025-06-02T07:30:00+03:00"}])");
}

// The start of a day named in any form of the same instant counts that day's readings and not the
// day before's; a start inside the day counts from its instant.
TEST_F(ActivityCommands, TheCountersStartAtTheInstantNamed) {
  person("s1", 1);
  person("e1", 2);
  activity("c1", "s1", "entry", "2026-06-02T23:30:00+03:00");  // 2 June
  activity("c2", "s1", "entry", "2026-06-03T08:00:00+03:00");
  activity("c3", "e1", "entry", "2026-06-03T08:00:00.500+03:00");
  activity("c4", "s1", "exit", "2026-06-03T15:00:00+03:00");
  struct Case {
    const char* start;
    const char* counts;
  };
  const char* third = R"({"entries":2,"exits":1,"educators_entered":1,"students_entered":1})";
  const Case cases[] = {
      {"2026-06-03T00:00:00+03:00", third},
      {"2026-06-02T21:00:00Z", third},
      {"2026-06-02T22:00:00+01:00", third},
      {"2026-06-03t00:00:00+03:00", third},
      {"2026-06-03 00:00:00+03:00", third},
      {"2026-06-03T00:00:00.000+03:00", third},
      {"2026-06-03T00:00:00", third},
      {"2026-06-03", third},
      {"2026-06-02T20:00:00Z", R"({"entries":3,"exits":1,"educators_entered":1,"students_entered":1})"},
      {"2026-06-03T05:00:00.250Z", R"({"entries":1,"exits":1,"educators_entered":1,"students_entered":0})"},
      {"2026-06-03T05:00:00.5Z", R"({"entries":1,"exits":1,"educators_entered":1,"students_entered":0})"},
      {"2026-06-03T05:00:00.600000Z", R"({"entries":0,"exits":1,"educators_entered":0,"students_entered":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(text("get_daily_counts", {{"startOfDay", c.start}}), c.counts) << c.start;
}

// Students, an untyped person, a deleted educator and an activity without a person row, around
// the edges of 2025-06-02.
TEST_F(ActivityCommands, DayEdgesTypesAndCounters) {
  person("s1", 1);
  person("s2", 1);
  person("n1", std::nullopt);
  person("d1", 2, true);
  activity("b1", "s1", "entry", "2025-06-01T23:59:59+03:00");  // the day before
  activity("b2", "s1", "entry", "2025-06-02T01:30:00+03:00");  // UTC's day before, still this day
  activity("b3", "s1", "exit", "2025-06-02T10:00:00+03:00");
  activity("b4", "s1", "entry", "2025-06-02T14:00:00+03:00");
  activity("b5", "s1", "entry", "2025-06-03T00:00:00+03:00");  // the day after
  activity("b6", "s2", "entry", "2025-06-02T08:00:00+03:00");
  activity("b7", "s2", "exit", "2025-06-02T08:00:59+03:00");
  activity("b8", "n1", "entry", "2025-06-02T09:00:00+03:00");
  activity("b9", "n1", "entry", "2025-06-02T09:05:00+03:00");
  activity("b10", "d1", "entry", "2025-06-02T11:00:00+03:00");
  orphan_activity("b11", "ghost", "2025-06-02T12:00:00+03:00");

  auto all = bounds({{"date", "2025-06-02"}});
  ASSERT_EQ(all.size(), 4u);  // never the ghost
  EXPECT_EQ(all["s1"].dump(), R"({"uuid":"s1","first_seen":"2025-06-02T01:30:00+03:00",)"
                              R"("last_seen":"2025-06-02T14:00:00+03:00","last_exit_at":"2025-06-02T10:00:00+03:00"})");
  EXPECT_EQ(all["s2"].dump(), R"({"uuid":"s2","first_seen":"2025-06-02T08:00:00+03:00","last_seen":null,"last_exit_at":null})");
  EXPECT_EQ(all["n1"]["last_seen"], "2025-06-02T09:05:00+03:00");
  EXPECT_EQ(all["n1"]["last_exit_at"], nullptr);
  EXPECT_EQ(all["d1"]["last_seen"], nullptr);
  EXPECT_EQ(bounds({{"date", "2025-06-02"}, {"individualType", nullptr}}).size(), 4u);
  auto students = bounds({{"date", "2025-06-02"}, {"individualType", 1}});
  EXPECT_EQ(students.size(), 2u);
  EXPECT_TRUE(students.contains("s1") && students.contains("s2"));
  EXPECT_EQ(text("get_day_individual_bounds", {{"date", "2025-06-02"}, {"individualType", 3}}), "[]");

  // No upper bound; rows, not people, in entries; the ghost only there; the deleted educator counts.
  EXPECT_EQ(text("get_daily_counts", {{"startOfDay", "2025-06-02T00:00:00+03:00"}}),
            R"({"entries":8,"exits":2,"educators_entered":1,"students_entered":2})");
  EXPECT_EQ(text("get_daily_counts", {{"startOfDay", "2025-06-04"}}),
            R"({"entries":0,"exits":0,"educators_entered":0,"students_entered":0})");

  EXPECT_EQ(ok("get_person_day_activities", {{"uuid", "s1"}, {"date", "2025-06-02"}}).size(), 3u);

  // The date is read as a date: its day in full ("2025-6-2" is the 2nd of June); a month, the empty
  // text and a date-time are refused in the date reader's words.
  EXPECT_EQ(ok("get_person_day_activities", {{"uuid", "s1"}, {"date", "2025-6-2"}}).size(), 3u);
  for (const char* none : {"2025-06", "", "2025-6-2T"}) {
    EXPECT_TRUE(text("get_person_day_activities", {{"uuid", "s1"}, {"date", none}}).starts_with("error: ")) << none;
    EXPECT_TRUE(text("get_day_individual_bounds", {{"date", none}}).starts_with("error: ")) << none;
  }
  EXPECT_EQ(text("get_day_individual_bounds", {{"date", "2025-06"}}), "error: premature end of input");
  EXPECT_EQ(text("get_person_day_activities", {{"uuid", "nobody"}, {"date", "2025-06-02"}}), "[]");

  // Search and type filters drop the ghost; the empty filter keeps it.
  auto page = [&](nlohmann::json filter) { return ok("query_activities", {{"filter", filter}, {"page", 1}, {"pageSize", 50}}); };
  EXPECT_EQ(page(nlohmann::json::object())["total"], 11);
  EXPECT_EQ(page({{"individualType", 1}})["total"], 7);
  EXPECT_EQ(page({{"search", "   "}})["total"], 11);
  EXPECT_EQ(page({{"search", "s"}})["total"], 7);
  EXPECT_EQ(page({{"activityType", "exit"}, {"endDate", "2025-06-02T23:59:59+03:00"}})["total"], 2);
}

// The first and last sighting are picked by instant, as the short-span rule measures them: a
// reading written with a lower-case "t", a blank or another offset is placed by its time, not its
// text. A reading at second 60 is the last second of its minute. A text that does not read is
// never the first or the last sighting while one that reads is there.
TEST_F(ActivityCommands, TheBoundsAreTheEarliestAndLatestInstants) {
  struct Reading {
    std::string type, time;
  };
  struct Case {
    std::string who;
    std::vector<Reading> readings;
    std::string first;
    std::optional<std::string> last, exit;
  };
  const std::string d = "2025-06-02";
  const std::vector<Case> cases{
      {"lower_t", {{"entry", d + "t08:00:00+03:00"}, {"exit", d + "T09:30:00+03:00"}},
       d + "t08:00:00+03:00", d + "T09:30:00+03:00", d + "T09:30:00+03:00"},
      {"blank", {{"exit", d + " 10:00:00+03:00"}, {"entry", d + "T08:00:00+03:00"}},
       d + "T08:00:00+03:00", d + " 10:00:00+03:00", d + " 10:00:00+03:00"},
      {"utc", {{"entry", d + "T05:10:00Z"}, {"exit", d + "T08:05:00+03:00"}},
       d + "T08:05:00+03:00", d + "T05:10:00Z", d + "T08:05:00+03:00"},
      {"exit_t", {{"entry", d + "T08:00:00+03:00"}, {"exit", d + "T08:20:00+03:00"}, {"exit", d + "t08:10:00+03:00"}},
       d + "T08:00:00+03:00", d + "T08:20:00+03:00", d + "T08:20:00+03:00"},
      {"leap", {{"entry", d + "T08:00:00+03:00"}, {"exit", d + "T08:00:60+03:00"}}, d + "T08:00:00+03:00", {}, {}},
      {"unreadable", {{"entry", d + " sabah"}, {"exit", d + "T08:00:00+03:00"}, {"entry", d + "T09:00:00+03:00"}},
       d + "T08:00:00+03:00", d + "T09:00:00+03:00", d + "T08:00:00+03:00"},
      {"none_read", {{"entry", d + " sabah"}, {"entry", d + " öğle"}}, d + " sabah", d + " öğle", {}},
      // By text 11:00 < 12:00+03:00 and 10:00Z < 11:00, by instant 12:00+03:00 < 10:00Z: no order
      // unless the unreadable one has its own place.
      {"cycle", {{"entry", d + "T12:00:00+03:00"}, {"entry", d + "T11:00:00"}, {"exit", d + "T10:00:00Z"}},
       d + "T12:00:00+03:00", d + "T10:00:00Z", d + "T10:00:00Z"},
  };
  int n = 0;
  for (const auto& c : cases) {
    person(c.who, 1);
    for (const auto& r : c.readings) activity("t" + std::to_string(++n), c.who, r.type, r.time);
  }
  auto got = bounds({{"date", d}});
  ASSERT_EQ(got.size(), cases.size());
  auto text_or_null = [](const std::optional<std::string>& t) { return t ? nlohmann::ordered_json(*t) : nullptr; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    EXPECT_EQ(got[c.who]["first_seen"], c.first);
    EXPECT_EQ(got[c.who]["last_seen"], text_or_null(c.last));
    EXPECT_EQ(got[c.who]["last_exit_at"], text_or_null(c.exit));
  }
}

// An entry whose text does not read (no offset, minute 60, second 61, an offset without its
// colon, text after it) is left out of the bounds beside the exit that reads: the person is seen
// once, at the exit, and never at a time that cannot be placed. The day's counters count both, as
// texts.
TEST_F(ActivityCommands, AnEntryThatDoesNotReadIsLeftOutOfTheBounds) {
  const std::string exit = "2026-12-15T19:50:00+03:00";
  const std::vector<std::string> entries{"2026-12-15T19:02:00", "2026-12-15T18:60:00+03:00",
                                         "2026-12-15T19:02:61+03:00", "2026-12-15T19:02:00+0300",
                                         "2026-12-15T19:02:00+03:00 sabah"};
  int n = 0;
  for (const auto& entry : entries) {
    ASSERT_FALSE(util::parse_rfc3339(entry)) << entry;
    const std::string who = "s" + std::to_string(++n);
    person(who, 1);
    activity("in" + who, who, "entry", entry);
    activity("out" + who, who, "exit", exit);
  }
  auto got = bounds({{"date", "2026-12-15"}});
  ASSERT_EQ(got.size(), entries.size());
  n = 0;
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry);
    const auto& row = got["s" + std::to_string(++n)];
    EXPECT_EQ(row["first_seen"], exit);
    EXPECT_EQ(row["last_seen"], nullptr);
    EXPECT_EQ(row["last_exit_at"], nullptr);
  }
  EXPECT_EQ(text("get_daily_counts", {{"startOfDay", "2026-12-15T00:00:00+03:00"}}),
            R"({"entries":5,"exits":5,"educators_entered":0,"students_entered":5})");
}

TEST_F(ActivityCommands, PagesAreClampedAndCountedInFull) {
  person("p", 1);
  exec("WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 5001) "
       "INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, server_updated_at) "
       "SELECT 'x' || k, 'p', 'entry', printf('2025-06-02T08:%02d:%02d.%03d+03:00', k / 3600 % 60, k / 60 % 60, k % 1000), 'c', 'u' FROM n");
  auto page = [&](std::int64_t number, std::int64_t size) {
    return ok("query_activities", {{"filter", nlohmann::json::object()}, {"page", number}, {"pageSize", size}});
  };
  auto first = page(1, 3);
  EXPECT_EQ(first["total"], 5002);
  EXPECT_EQ(page(0, 3), first);
  EXPECT_EQ(page(1, 0)["items"].size(), 1u);
  EXPECT_EQ(page(1, 10000)["items"].size(), 5000u);
  EXPECT_EQ(page(2, 5000)["items"].size(), 2u);
  auto beyond = page(4294967295, 4294967295);
  EXPECT_EQ(beyond["items"], nlohmann::ordered_json::array());
  EXPECT_EQ(beyond["total"], 5002);
}

// Argument errors come before any database work: with no pool installed they still answer the
// argument error, not "pool_unavailable".
TEST_F(ActivityCommands, BadArgumentsAreRefusedBeforeThePoolIsAsked) {
  state->pool->take();
  const nlohmann::json empty = nlohmann::json::object();
  struct Case {
    std::string command;
    nlohmann::json args;
  };
  const Case refused[] = {
      {"query_activities", {{"filter", nullptr}, {"page", 1}, {"pageSize", 1}}},
      {"query_activities", {{"page", 1}, {"pageSize", 1}}},
      {"query_activities", {{"filter", empty}, {"page", -1}, {"pageSize", 1}}},
      {"query_activities", {{"filter", empty}, {"page", 1.5}, {"pageSize", 1}}},
      {"query_activities", {{"filter", empty}, {"page", 1}, {"pageSize", 4294967296}}},
      {"query_activities", {{"filter", {{"activityType", "in"}}}, {"page", 1}, {"pageSize", 1}}},
      {"query_activities", {{"filter", {{"individualType", 1.5}}}, {"page", 1}, {"pageSize", 1}}},
      {"query_activities", {{"filter", {{"isMatchedManually", 1}}}, {"page", 1}, {"pageSize", 1}}},
      {"get_person_day_activities", {{"uuid", "p"}}},
      {"get_daily_counts", empty},
      {"get_daily_counts", {{"startOfDay", 5}}},
      {"get_day_individual_bounds", {{"individualType", 1}}},
      {"get_day_individual_bounds", {{"date", "2025-06-02"}, {"individualType", 1.0}}},
      {"get_day_individual_bounds", {{"date", "2025-06-02"}, {"individualType", "1"}}},
      {"get_day_individual_bounds", {{"date", "2025-06-02"}, {"individualType", 2147483648}}},
  };
  for (const auto& c : refused) {
    auto r = call_command(app, c.command, c.args);
    ASSERT_FALSE(r) << c.command << " " << c.args.dump();
    EXPECT_TRUE(r.error().text().starts_with("invalid args") || r.error().text().find("missing") != std::string::npos)
        << c.command << " " << c.args.dump() << ": " << r.error().text();
  }
  const Case fine[] = {
      {"query_activities", {{"filter", empty}, {"page", 0}, {"pageSize", 0}}},
      {"get_person_day_activities", {{"uuid", "p"}, {"date", "2025-06-02"}}},
      {"get_daily_counts", {{"startOfDay", "2025-06-02"}}},
      {"get_day_individual_bounds", {{"date", "2025-06-02"}}},
  };
  for (const auto& c : fine) EXPECT_EQ(text(c.command, c.args), "error: pool_unavailable") << c.command;
  // A text that is no date is refused with the arguments, before the pool is asked.
  const std::pair<const char*, nlohmann::json> no_day[] = {
      {"get_person_day_activities", {{"uuid", "p"}, {"date", "2025-06"}}},
      {"get_day_individual_bounds", {{"date", "2025-6-2T"}}},
      {"get_day_individual_bounds", {{"date", ""}}},
      {"get_daily_counts", {{"startOfDay", ""}}},
  };
  for (const auto& [command, args] : no_day) {
    const auto got = text(command, args);
    EXPECT_TRUE(got.starts_with("error: ") && got != "error: pool_unavailable") << args << ": " << got;
  }

  // A failing statement answers the database's own text.
  state->pool->set(pool_);
  exec("DROP TABLE activities");
  for (const auto& c : fine) {
    auto got = text(c.command, c.args);
    EXPECT_NE(got.find("no such table: activities"), std::string::npos) << c.command << ": " << got;
  }
}

// Both walks stay on the time index: the type index or a person index would walk every row ever
// stored.
TEST_F(ActivityCommands, TheDayIsReadAlongTheTimeIndex) {
  auto conn = value_or_fail(pool_->acquire());
  const std::pair<std::string_view, std::string> walks[] = {
      {db::kDayActivityRowsSql, "SEARCH activities USING INDEX idx_activities_time (activity_time>? AND activity_time<?)\n"},
      {db::kActivityRowsSinceSql, "SEARCH activities USING INDEX idx_activities_time (activity_time>?)\n"},
  };
  for (const auto& [sql, want] : walks) {
    std::string plan;
    auto r = conn->for_each(
        "EXPLAIN QUERY PLAN " + std::string(sql),
        [&](const db::Statement& row) { plan += row.get<std::string>(3) + "\n"; }, std::string("2025-06-02"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(plan, want) << sql;
  }
}

}  // namespace
}  // namespace quorel::test

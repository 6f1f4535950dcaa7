// A plan check run over a real migrated SQLCipher file with scripted outside sources: the selection
// rules and deselections, the failure rule, the phases in order with their progress, and the
// report's days and totals.
#include "plan_check/run.hpp"

#include "comparison/fixture.hpp"
#include "util/calendar.hpp"
#include "wire/json.hpp"

#include <nlohmann/json.hpp>

#include <map>

namespace quorel::test {
namespace {

using namespace std::chrono;
using plan_check::CheckSelection;
using plan_check::PlanCheckReport;
using plan_import::PlanImportError;

constexpr year_month_day run_date(int y, unsigned m, unsigned d) { return year_month_day{year{y}, month{m}, day{d}}; }

// The outside as a run sees it, scripted: one range fetch, and a preview a day.
struct ScriptedOutside {
  std::optional<PlanImportError> fetch_error;
  plan_import::ImportFetchResult fetched;
  std::map<std::string, std::string> preview_errors;  // date -> failure text
  int fetches = 0;

  plan_check::PlanCheckSources sources() {
    plan_check::PlanCheckSources s;
    s.fetch_range = [this](std::string, year_month_day, year_month_day) -> runtime::awaitable<plan_check::RangeFetchResult> {
      ++fetches;
      if (fetch_error) co_return std::unexpected(*fetch_error);
      co_return fetched;
    };
    s.preview_day = [this](plan_import::ProviderKind, year_month_day d) -> runtime::awaitable<plan_check::SaatPreviewResult> {
      auto it = preview_errors.find(util::date_text(d));
      if (it != preview_errors.end()) co_return std::unexpected(it->second);
      co_return std::vector<lesson_hours::SaatPreviewRow>{
          {"r-" + util::date_text(d), "ref", util::date_text(d), "1", "Ali Veli", "Ayşe", "09:10", "09:00", "update", false},
          {"s-" + util::date_text(d), "ref", util::date_text(d), "2", "Can Su", "Ayşe", "10:00", "10:00", "same", false}};
    };
    return s;
  }
};

TEST(PlanCheckBody, ReadsItsFormsWithTheirDefaults) {
  auto read = [](std::string_view text) {
    auto r = wire::read_body<plan_check::CheckBody>(text);
    if (!r) return "error: " + r.error().message;
    return wire::write(r->checks) + " " + (r->run_id ? *r->run_id : "-");
  };
  const std::string none = R"({"source":false,"saat":false,"completion":false,"coverage":false})";
  EXPECT_EQ(read(R"({"start":"2025-03-10","end":"2025-03-11"})"), none + " -");
  EXPECT_EQ(read(R"({"start":"2025-03-10","end":"2025-03-11","run_id":null,"days":[{"x":1}]})"), none + " -");
  EXPECT_EQ(read(R"({"end":"2025-03-11","checks":{"source":true},"run_id":"r7","start":"2025-03-10"})"),
            R"({"source":true,"saat":false,"completion":false,"coverage":false} r7)");
  EXPECT_EQ(read(R"(["2025-03-10","2025-03-11",[true,false,true]])"),
            R"({"source":true,"saat":false,"completion":true,"coverage":false} -)");
  EXPECT_EQ(read(R"({"start":"2025-03-10","end":"2025-03-11","checks":null})").substr(0, 6), "error:");
  EXPECT_EQ(read(R"(["2025-03-10"])").substr(0, 6), "error:");
  EXPECT_EQ(read(R"({"end":"2025-03-11"})"), "error: missing field `start`");
}

class PlanCheckRun : public DayDb {
 protected:
  std::expected<PlanCheckReport, std::string> run(std::string provider, year_month_day start, year_month_day end,
                                                  CheckSelection checks) {
    progress.clear();
    auto sink = [this](const plan_check::CheckProgress& p) {
      progress.push_back(plan_check::check_progress_json(p).dump());
    };
    return run_async(plan_check::run_plan_check(pool_, outside.sources(), {std::move(provider), start, end, checks},
                                                sys_days{kDay} + hours(9), sink));
  }
  // The phases seen, each with its index: "completion 1/3".
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& p : progress) {
      auto j = nlohmann::json::parse(p);
      out.push_back(j["phase"].get<std::string>() +
                    (j.contains("index") ? " " + j["index"].dump() + "/" + j["total"].dump() : ""));
    }
    return out;
  }

  ScriptedOutside outside;
  std::vector<std::string> progress;
};

TEST_F(PlanCheckRun, SelectionRulesDeselectOrRefuse) {
  const CheckSelection none{}, source{true, false, false, false}, saat{false, true, false, false},
      completion{false, false, true, false}, source_completion{true, false, true, false},
      source_coverage{true, false, false, true}, source_saat{true, true, false, false},
      saat_completion{false, true, true, false};
  const auto login_failed = PlanImportError::login_failed("parola yanlış");
  const auto refused = PlanImportError::provider("connection refused");
  struct Case {
    std::string name;
    std::string provider;
    year_month_day start, end;
    CheckSelection checks;
    std::optional<PlanImportError> fetch_error;
    std::map<std::string, std::string> preview_errors;
    std::string want;  // "error: code", or the report's checks and skipped
    std::vector<std::string> phases;
  };
  const std::vector<Case> cases{
      {"nothing selected comes before the range", "lila", run_date(2025, 3, 10), run_date(2025, 3, 9), none, {}, {},
       "error: no_checks", {}},
      {"end before start", "lila", run_date(2025, 3, 10), run_date(2025, 3, 9), completion, {}, {}, "error: range_invalid", {}},
      {"93 dates", "lila", run_date(2025, 1, 1), run_date(2025, 4, 3), completion, {}, {}, "error: range_too_long", {}},
      {"no provider: the source check is given up", "", run_date(2025, 3, 8), run_date(2025, 3, 10), source_completion, {}, {},
       R"({"source":false,"saat":false,"completion":true,"coverage":false} )"
       R"([{"check":"source","reason":"no_provider","detail":null}])",
       {"completion 1/3", "completion 2/3", "completion 3/3"}},
      {"no provider and only the hours", "", run_date(2025, 3, 8), run_date(2025, 3, 10), saat, {}, {}, "error: no_provider", {}},
      {"a future range still checks the source", "lila", run_date(2025, 3, 11), run_date(2025, 3, 12), source_coverage, {}, {},
       R"({"source":true,"saat":false,"completion":false,"coverage":false} )"
       R"([{"check":"coverage","reason":"future_range","detail":null}])",
       {"fetching", "source 1/2", "source 2/2"}},
      {"a future range with only completion", "lila", run_date(2025, 3, 11), run_date(2025, 3, 11), completion, {}, {},
       "error: future_range", {}},
      {"sign-in refused, only the source", "lila", kDay, kDay, source, login_failed, {}, "error: login_failed",
       {"fetching"}},
      {"sign-in refused beside coverage", "lila", kDay, kDay, source_coverage, login_failed, {},
       R"({"source":false,"saat":false,"completion":false,"coverage":true} )"
       R"([{"check":"source","reason":"login_failed","detail":null}])",
       {"fetching", "coverage 1/1"}},
      {"a connection failure, only the source", "lila", kDay, kDay, source, refused, {}, "error: provider_error",
       {"fetching"}},
      {"a connection failure beside coverage", "lila", kDay, kDay, source_coverage, refused, {},
       R"({"source":false,"saat":false,"completion":false,"coverage":true} )"
       R"([{"check":"source","reason":"provider_error","detail":"connection refused"}])",
       {"fetching", "coverage 1/1"}},
      {"the first reason that is not a provider error ends the run", "lila", run_date(2025, 3, 9), kDay, source_saat,
       refused, {{"2025-03-09", "no_credentials"}}, "error: no_credentials", {"fetching", "saat 1/2"}},
      {"an unknown provider gives up the hours only", "foo", kDay, kDay, saat_completion, {}, {},
       R"({"source":false,"saat":false,"completion":true,"coverage":false} )"
       R"([{"check":"saat","reason":"unknown_provider","detail":null}])",
       {"completion 1/1"}},
  };
  for (const auto& c : cases) {
    outside.fetch_error = c.fetch_error;
    outside.preview_errors = c.preview_errors;
    auto r = run(c.provider, c.start, c.end, c.checks);
    const std::string got = r ? wire::write(r->checks) + " " + wire::write(r->skipped) : "error: " + r.error();
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(phases(), c.phases) << c.name;
  }
}

TEST_F(PlanCheckRun, PhasesRunInOrderAndTheReportHoldsEveryDate) {
  person("edu", 2);
  person("ali", 1);
  const auto linked = plan("09:00", "edu", {"ali"});
  exec("INSERT INTO external_plan_links (provider, external_plan_id, zuv_plan_id, planned_start, planned_end, "
       "copied_at) VALUES ('lila', 'L9', ?1, 'a', 'b', datetime('now'))",
       linked);
  exec("INSERT INTO external_plan_links (provider, external_plan_id, zuv_plan_id, planned_start, planned_end, "
       "copied_at) VALUES ('yopeck', 'Y1', ?1, 'a', 'b', datetime('now'))",
       linked);
  // Veli stays an hour and a half and is in no lesson of the day; Ali, in the plan, never came.
  person("veli", 1);
  activity("veli", "08:00");
  activity("veli", "09:30", "exit");

  auto& f = outside.fetched;
  auto lesson = [](std::string id, std::string date, std::string start) {
    plan_import::ImportLesson l;
    l.external_id = std::move(id);
    l.date = *util::parse_date_checked(date);
    l.start = start;
    l.end = start.substr(0, 3) + "40";
    l.educator = {"educator", "e1"};
    l.students = {{"student", "s1"}};
    return l;
  };
  f.lessons = {lesson("L1", "2025-03-10", "10:00"), lesson("L2", "2025-03-11", "11:00"),
               lesson("L0", "2025-03-08", "09:00")};  // before the range: dropped
  auto person_of = [](std::string kind, std::string id, std::string name, std::optional<std::string> uuid,
                      bool ignored = false) {
    plan_import::ImportPerson p;
    p.key = {std::move(kind), std::move(id)};
    p.full_name = std::move(name);
    p.resolved_uuid = std::move(uuid);
    p.ignored = ignored;
    return p;
  };
  f.people = {person_of("educator", "e1", "Ayşe", "edu"), person_of("student", "s1", "Ece Ak", std::nullopt),
              person_of("student", "s7", "Yok Say", std::nullopt, true), person_of("student", "s8", "  ", std::nullopt),
              person_of("student", "s2", "Ali Veli", "ali")};
  for (int i = 1; i <= 7; ++i) f.unreadable.push_back("satır " + std::to_string(i));
  outside.preview_errors = {{"2025-03-09", "timeout"}};

  auto r = run("lila", run_date(2025, 3, 9), run_date(2025, 3, 11), {true, true, true, true});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(outside.fetches, 1);
  EXPECT_EQ(phases(), (std::vector<std::string>{"fetching", "source 1/3", "source 2/3", "source 3/3", "saat 1/2",
                                                "saat 2/2", "completion 1/2", "completion 2/2", "coverage 1/2",
                                                "coverage 2/2"}));
  EXPECT_EQ(progress[0], R"({"phase":"fetching"})");
  EXPECT_EQ(progress[2], R"({"day":"2025-03-10","index":2,"phase":"source","total":3})");

  EXPECT_EQ(r->provider, "lila");
  EXPECT_EQ(std::tuple(r->start, r->end), std::tuple("2025-03-09", "2025-03-11"));
  EXPECT_EQ(r->checks, (CheckSelection{true, true, true, true}));
  EXPECT_TRUE(r->skipped.empty());
  ASSERT_EQ(r->days.size(), 3U);
  const auto &d9 = r->days[0], &d10 = r->days[1], &d11 = r->days[2];
  EXPECT_EQ(std::tuple(util::date_text(d9.date), d9.future, d10.future, d11.future), std::tuple("2025-03-09", false, false, true));
  // A date without lessons or plans still has its source result; the future date has nothing else.
  ASSERT_TRUE(d9.source && d11.source);
  EXPECT_EQ(wire::write(*d9.source), R"({"source_lessons":0,"quorel_plans":0,"matched":0,"rows":[]})");
  EXPECT_EQ(std::tuple(d11.source->source_lessons, d11.source->rows.size()), std::tuple(1U, 1U));
  EXPECT_FALSE(d11.saat || d11.completion || d11.coverage);
  // The plan is compared through its link of the configured provider only.
  ASSERT_TRUE(d10.source);
  ASSERT_EQ(d10.source->rows.size(), 2U);
  EXPECT_EQ(d10.source->rows[0].kind, plan_check::SourceIssueKind::orphan);
  EXPECT_EQ(d10.source->rows[0].external_id, "L9");
  EXPECT_EQ(d10.source->rows[1].kind, plan_check::SourceIssueKind::unresolved);
  EXPECT_EQ(d10.source->rows[1].unresolved_people, std::vector<std::string>{"Ece Ak"});

  ASSERT_TRUE(d9.saat && d10.saat);
  EXPECT_EQ(d9.saat->error, "timeout");
  EXPECT_EQ(std::tuple(d10.saat->update, d10.saat->same, d10.saat->rows.size()), std::tuple(1U, 1U, 1U));
  ASSERT_TRUE(d10.completion && d10.coverage);
  EXPECT_EQ(d10.completion->checked, 1U);  // nobody came to the 09:00 lesson
  ASSERT_EQ(d10.coverage->rows.size(), 1U);
  EXPECT_EQ(d10.coverage->rows[0].uuid, "veli");

  EXPECT_EQ(wire::write(r->unmatched_people),
            R"([{"kind":"student","full_name":"Ece Ak"},{"kind":"student","full_name":"s8"}])");
  EXPECT_EQ(r->unreadable_source_rows, 7U);
  EXPECT_EQ(r->unreadable_source_examples,
            (std::vector<std::string>{"satır 1", "satır 2", "satır 3", "satır 4", "satır 5"}));

  const auto& t = r->totals;
  EXPECT_EQ(std::tuple(t.days, t.days_not_evaluated, t.source_lessons, t.quorel_plans, t.matched),
            std::tuple(3U, 0U, 2U, 1U, 0U));
  EXPECT_EQ(std::tuple(t.orphan, t.unresolved, t.saat_update, t.saat_day_errors, t.completion_checked,
                       t.no_activity, t.uncovered_students),
            std::tuple(1U, 2U, 1U, 1U, 1U, 1U, 1U));
}

TEST_F(PlanCheckRun, FutureDaysOfARunWithoutTheSourceAreNotEvaluated) {
  auto r = run("", run_date(2025, 3, 10), run_date(2025, 3, 12), {false, false, true, true});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::tuple(r->totals.days, r->totals.days_not_evaluated), std::tuple(1U, 2U));
  EXPECT_TRUE(r->days[0].completion && r->days[0].coverage);
  EXPECT_FALSE(r->days[0].future);
  EXPECT_EQ(outside.fetches, 0);
}

TEST_F(PlanCheckRun, ADatabaseFailureEndsTheRunWithItsText) {
  exec("DROP TABLE external_plan_links");
  auto r = run("lila", kDay, kDay, {true, false, false, true});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("external_plan_links"), std::string::npos) << r.error();

  exec("DROP TABLE activities");
  r = run("lila", kDay, kDay, {false, false, false, true});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("activities"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace quorel::test

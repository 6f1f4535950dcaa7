// Applying a plan check's results over scripted provider sources and a real migrated SQLCipher
// file: which orphans are confirmed, how they are removed, what is refused before anything
// changes, the one provider permit, and the lesson-hour walk's progress and audit.
#include "auto_sync/lock.hpp"
#include "db/log_capture.hpp"
#include "plan_check/apply.hpp"
#include "plan_import/provider_settings.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"
#include "util/calendar.hpp"
#include "wire/json.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace quorel::test {
namespace {

namespace chr = std::chrono;
using plan_check::ApplyPlansBody;
using plan_check::ApplySaatBody;
using plan_import::ImportLesson;
using plan_import::ImportPerson;
using plan_import::PlanImportError;

ImportPerson person(std::string kind, std::string id, std::optional<std::string> uuid) {
  ImportPerson p;
  p.key = {std::move(kind), std::move(id)};
  p.full_name = p.key.external_id;
  p.resolved_uuid = std::move(uuid);
  return p;
}

ImportLesson lesson(std::string id, std::string date, std::string start, std::string end, std::string educator,
                    std::vector<std::string> students) {
  ImportLesson l;
  l.external_id = std::move(id);
  l.date = *util::parse_date_checked(date);
  l.start = std::move(start);
  l.end = std::move(end);
  l.educator = {"educator", std::move(educator)};
  for (auto& s : students) l.students.push_back({"student", std::move(s)});
  return l;
}

// Scripted outside: the fetch answers what the test set (or runs a hook first), the import and the
// write-back record what they were handed.
struct Script {
  plan_check::RangeFetchResult fetch_answer;
  std::function<runtime::awaitable<void>()> during_fetch;
  int fetches = 0;
  int imports = 0;
  std::string imported_provider;
  bool imported_create = false;
  bool imported_update = false;
  std::set<std::string> import_touches;
  int write_backs = 0;
  std::optional<plans::ConfirmedRows> written_confirmed;
  std::vector<std::string> walk_days;
  std::optional<std::string> walk_stop;  // stops at the last day of walk_days
};

runtime::awaitable<plan_check::RangeFetchResult> scripted_fetch(std::shared_ptr<Script> s) {
  ++s->fetches;
  if (s->during_fetch) co_await s->during_fetch();
  co_return s->fetch_answer;
}

runtime::awaitable<plan_check::WriteBackResult> scripted_write_back(std::shared_ptr<Script> s,
                                                                    plan_check::SaatProgressFn progress,
                                                                    std::optional<plans::ConfirmedRows> confirmed) {
  ++s->write_backs;
  s->written_confirmed = std::move(confirmed);
  plan_check::WriteBackResult out;
  const auto total = static_cast<std::uint32_t>(s->walk_days.size());
  for (const auto& day : s->walk_days) {
    ++out.summary.days;
    progress(day, out.summary.days, total);
    if (s->walk_stop && out.summary.days == total) {
      out.stopped = s->walk_stop;
      co_return out;
    }
    out.summary.proposed += 2;
    out.summary.applied += 1;
    out.summary.skipped_other += 1;
  }
  co_return out;
}

plan_check::PlanCheckSources scripted_sources(const std::shared_ptr<Script>& s) {
  plan_check::PlanCheckSources src;
  src.fetch_range = [s](std::string, chr::year_month_day, chr::year_month_day) { return scripted_fetch(s); };
  src.write_back = [s](plan_import::ProviderKind, chr::year_month_day, chr::year_month_day,
                       plan_check::SaatProgressFn progress, std::optional<plans::ConfirmedRows> confirmed) {
    return scripted_write_back(s, std::move(progress), std::move(confirmed));
  };
  src.import = [s](const std::string& provider, plan_import::ImportFetchResult, bool create, bool update) {
    ++s->imports;
    s->imported_provider = provider;
    s->imported_create = create;
    s->imported_update = update;
    auto_sync::FetchedImportOutcome out;
    out.summary.applied = 3;
    out.summary.unchanged = 1;
    out.touched_dates = s->import_touches;
    return out;
  };
  return src;
}

// What the outlets heard.
struct Heard {
  std::vector<nlohmann::json> audits;
  std::vector<std::vector<std::string>> recomputes;
  int plans_changed = 0;
  std::vector<nlohmann::json> progress;
};

runtime::awaitable<void> note_recompute(std::shared_ptr<Heard> h, std::vector<std::string> dates) {
  h->recomputes.push_back(std::move(dates));
  co_return;
}
runtime::awaitable<void> note_plans_changed(std::shared_ptr<Heard> h) {
  ++h->plans_changed;
  co_return;
}

class ApplyPlans : public ::testing::Test {
 protected:
  // One educator, two students. On 2025-03-04 the provider has L2 (paired with plan b) and L5
  // (plan e's lesson, moved to 16:00); on the 5th nothing.
  //   a  09:30 manual, linked L1 (gone)        orphan
  //   b  11:00 manual, linked L2               paired
  //   c  13:00 manual, no link                 manual only
  //   d  14:00 from the camera server, L4      orphan, but not manual
  //   e  15:00 manual, linked L5               moved
  //   f  the 5th 09:00 manual, linked L6       orphan
  void SetUp() override {
    pool = open_migrated_pool(dir / "q.db");
    ASSERT_TRUE(plan_import::set_external_provider(*pool, "lila"));
    exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'E', 2), ('s1', 'S1', 1), "
         "('s2', 'S2', 1)");
    a = add_plan("2025-03-04T09:30:00+03:00", "2025-03-04T10:10:00+03:00", {"s1"}, "manual", "L1");
    b = add_plan("2025-03-04T11:00:00+03:00", "2025-03-04T11:40:00+03:00", {"s2"}, "manual", "L2");
    c = add_plan("2025-03-04T13:00:00+03:00", "2025-03-04T13:40:00+03:00", {"s1"}, "manual", std::nullopt);
    d = add_plan("2025-03-04T14:00:00+03:00", "2025-03-04T14:40:00+03:00", {"s1"}, "zuv", "L4");
    e = add_plan("2025-03-04T15:00:00+03:00", "2025-03-04T15:40:00+03:00", {"s1"}, "manual", "L5");
    f = add_plan("2025-03-05T09:00:00+03:00", "2025-03-05T09:40:00+03:00", {"s1"}, "manual", "L6");
    plan_import::ImportFetchResult fetched;
    fetched.lessons = {lesson("L2", "2025-03-04", "11:00", "11:40", "E1", {"S2"}),
                       lesson("L5", "2025-03-04", "16:00", "16:40", "E1", {"S1"})};
    fetched.people = {person("educator", "E1", "e1"), person("student", "S1", "s1"), person("student", "S2", "s2")};
    script->fetch_answer = std::move(fetched);
    // The order in which plans leave the table.
    exec("CREATE TABLE removal_log (seq INTEGER PRIMARY KEY AUTOINCREMENT, plan_id INTEGER)");
    exec("CREATE TRIGGER log_removal AFTER DELETE ON plans BEGIN INSERT INTO removal_log (plan_id) VALUES (old.id); "
         "END");
  }

  template <class... A>
  void exec(std::string_view sql, const A&... args) {
    auto conn = value_or_fail(pool->acquire());
    auto r = conn->execute(sql, args...);
    ASSERT_TRUE(r) << sql << ": " << r.error();
  }
  std::int64_t count(std::string_view sql) {
    auto conn = value_or_fail(pool->acquire());
    return value_or_fail(conn->query_value<std::int64_t>(sql)).value_or(-1);
  }
  std::int64_t add_plan(const std::string& start, const std::string& end, std::vector<std::string> students,
                        const std::string& source, std::optional<std::string> link) {
    auto conn = value_or_fail(pool->acquire());
    value_or_fail(conn->execute("INSERT INTO plans (source, source_key, start_at, end_at, educator_zuv_uuid, "
                                "lesson_kind_id) VALUES (?1, ?2, ?3, ?4, 'e1', 2)",
                                source, source == "manual" ? std::nullopt : std::optional<std::string>(start), start,
                                end));
    const auto id = conn->last_insert_rowid();
    for (const auto& s : students)
      value_or_fail(conn->execute("INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (?1, ?2)", id, s));
    if (link)
      value_or_fail(conn->execute("INSERT INTO external_plan_links (provider, external_plan_id, zuv_plan_id, "
                                  "planned_start, planned_end) VALUES ('lila', ?1, ?2, ?3, ?4)",
                                  *link, id, start, end));
    return id;
  }
  // Plans, their students and links: what an apply may change.
  std::string snapshot() {
    return std::to_string(count("SELECT count(*) FROM plans")) + "/" +
           std::to_string(count("SELECT count(*) FROM plan_students")) + "/" +
           std::to_string(count("SELECT count(*) FROM external_plan_links")) + "/" +
           std::to_string(count("SELECT count(*) FROM removal_log"));
  }
  std::vector<std::int64_t> removal_order() {
    std::vector<std::int64_t> out;
    auto conn = value_or_fail(pool->acquire());
    auto read = conn->for_each("SELECT plan_id FROM removal_log ORDER BY seq",
                               [&](const db::Statement& st) { out.push_back(st.column_int64(0)); });
    if (!read) throw std::runtime_error(read.error());
    return out;
  }

  ApplyPlansBody body(std::vector<std::int64_t> orphans, std::string start = "2025-03-04",
                      std::string end = "2025-03-05") {
    return {std::move(start), std::move(end), "lila", true, false, std::move(orphans)};
  }
  plan_check::ApplyPlansOutlets outlets() {
    plan_check::ApplyPlansOutlets o;
    o.audit = [h = heard](nlohmann::json details) { h->audits.push_back(std::move(details)); };
    o.recompute = [h = heard](std::vector<std::string> dates) { return note_recompute(h, std::move(dates)); };
    o.plans_changed = [h = heard] { return note_plans_changed(h); };
    return o;
  }
  std::expected<plan_check::PlanCheckRemoveResult, std::string> apply(ApplyPlansBody request,
                                                                      chr::milliseconds limit = chr::seconds(20)) {
    return run_async(plan_check::apply_plan_check_plans(pool, scripted_sources(script), std::move(request), outlets()),
                     limit);
  }

  TempDir dir;
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<Heard> heard = std::make_shared<Heard>();
  std::int64_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
};

TEST_F(ApplyPlans, AListedPlanThatIsNoOrphanRefusesTheWholeRequest) {
  const auto before = snapshot();
  struct Case {
    const char* what;
    std::vector<std::int64_t> ids;
  };
  const std::vector<Case> cases = {{"manual only", {a, c}},
                                   {"paired with its lesson", {b, f}},
                                   {"its lesson moved", {e}},
                                   {"no such plan", {a, 999}}};
  for (const auto& k : cases) {
    auto r = apply(body(k.ids));
    ASSERT_FALSE(r) << k.what;
    EXPECT_EQ(r.error(), "report_stale") << k.what;
    EXPECT_EQ(snapshot(), before) << k.what;
  }
  EXPECT_EQ(script->fetches, 4);
  EXPECT_EQ(script->imports, 0);
  EXPECT_TRUE(heard->audits.empty());
  EXPECT_TRUE(auto_sync::try_provider_operation().has_value()) << "the permit was kept after a refusal";
}

TEST_F(ApplyPlans, ConfirmedOrphansGoInAscendingOrderAndAFailedOneStays) {
  LogCapture logs("warn");
  script->import_touches = {"2025-03-06", "2025-03-04"};
  auto r = apply(body({f, d, a, f}));
  ASSERT_TRUE(r) << r.error();
  // f listed twice goes once; d passes the confirmation but is no manual plan.
  EXPECT_EQ(removal_order(), (std::vector<std::int64_t>{a, f}));
  EXPECT_EQ(r->removed, 2u);
  EXPECT_EQ(r->remove_failed, 1u);
  EXPECT_EQ(logs.count("plan_check: öksüz plan " + std::to_string(d) +
                       " kaldırılamadı: not found: manual plan not found"),
            1u);
  EXPECT_EQ(count("SELECT count(*) FROM external_plan_links WHERE external_plan_id IN ('L1', 'L6')"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM plan_students WHERE plan_id IN (SELECT id FROM plans)"),
            count("SELECT count(*) FROM plan_students"));
  EXPECT_EQ(count("SELECT count(*) FROM plans WHERE source = 'zuv'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM external_plan_links WHERE external_plan_id = 'L4'"), 1);

  EXPECT_EQ(script->imports, 1);
  EXPECT_EQ(script->imported_provider, "lila");
  EXPECT_TRUE(script->imported_create);
  EXPECT_FALSE(script->imported_update);
  // The import's counts at the top level, the range's days in place of the import's.
  EXPECT_EQ(wire::write(*r),
            R"({"days":2,"applied":3,"updated":0,"unchanged":1,"skipped_unmatched":0,"skipped_time_changed":0,)"
            R"("conflict_skipped":0,"local_persons_created":0,"local_persons_linked":0,"local_person_failed":0,)"
            R"("blocked_people":[],"failed":0,"removed":2,"remove_failed":1,)"
            R"("touched_dates":["2025-03-04","2025-03-05","2025-03-06"]})");
  ASSERT_EQ(heard->audits.size(), 1u);
  EXPECT_EQ(heard->audits[0].dump(),
            R"({"end":"2025-03-05","provider":"lila","removed":2,"start":"2025-03-04","summary":{"applied":3,)"
            R"("blocked_people":[],"conflict_skipped":0,"days":2,"failed":0,"local_person_failed":0,)"
            R"("local_persons_created":0,"local_persons_linked":0,"skipped_time_changed":0,"skipped_unmatched":0,)"
            R"("unchanged":1,"updated":0}})");
  EXPECT_EQ(heard->recomputes,
            (std::vector<std::vector<std::string>>{{"2025-03-04", "2025-03-05", "2025-03-06"}}));
  EXPECT_EQ(heard->plans_changed, 1);
}

TEST_F(ApplyPlans, ARemovalThatFailsHalfWayLeavesThePlanAndItsLinks) {
  LogCapture logs("warn");
  exec("CREATE TRIGGER keep_l1 BEFORE DELETE ON external_plan_links WHEN old.external_plan_id = 'L1' "
       "BEGIN SELECT RAISE(ABORT, 'kilitli bağlantı'); END");
  const auto before = snapshot();
  auto r = apply(body({a}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->removed, 0u);
  EXPECT_EQ(r->remove_failed, 1u);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(logs.count("plan_check: öksüz plan " + std::to_string(a) + " kaldırılamadı: "), 1u);
  EXPECT_EQ(logs.count("kilitli bağlantı"), 1u);
  // Nothing touched: audited all the same, but no recompute and no announcement.
  EXPECT_TRUE(r->touched_dates.empty());
  EXPECT_EQ(heard->audits.size(), 1u);
  EXPECT_TRUE(heard->recomputes.empty());
  EXPECT_EQ(heard->plans_changed, 0);
}

TEST_F(ApplyPlans, NoListedOrphansMeansNoConfirmationAndNoRemoval) {
  exec("DROP TABLE external_plan_links");  // a confirmation would read it and fail
  auto r = apply(body({}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->removed, 0u);
  EXPECT_EQ(r->remove_failed, 0u);
  EXPECT_EQ(script->imports, 1);
  // With a listed id the confirmation reads the day's plans, and their failure is the answer.
  auto broken = apply(body({a}));
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("external_plan_links"), std::string::npos) << broken.error();
  EXPECT_EQ(script->imports, 1);
}

TEST_F(ApplyPlans, RefusalsComeBeforeAnyChangeInTheirOrder) {
  LogCapture logs("warn");
  const auto before = snapshot();
  struct Case {
    const char* what;
    ApplyPlansBody request;
    std::optional<PlanImportError> fetch_error;
    std::string want;
    int fetches;
  };
  auto with = [&](std::string start, std::string end, std::string provider) {
    auto r = body({a});
    r.start = std::move(start);
    r.end = std::move(end);
    r.expected_provider = std::move(provider);
    return r;
  };
  const std::vector<Case> cases = {
      {"provider differs, dates malformed", with("x", "y", "Lila"), {}, "provider_changed", 0},
      {"no provider expected", with("2025-03-04", "2025-03-04", ""), {}, "provider_changed", 0},
      {"no such day", with("2025-02-30", "2025-03-04", "lila"), {}, "range_invalid", 0},
      {"day, month, year", with("04.03.2025", "2025-03-04", "lila"), {}, "range_invalid", 0},
      {"end before start", with("2025-03-04", "2025-03-03", "lila"), {}, "range_invalid", 0},
      {"93 dates", with("2024-01-01", "2024-04-02", "lila"), {}, "range_too_long", 0},
      {"no login", body({a}), PlanImportError::no_credentials(), "no_credentials", 1},
      {"sign-in refused", body({a}), PlanImportError::login_failed("parola yanlış"), "login_failed", 1},
      {"provider down", body({a}), PlanImportError::provider("HTTP 502 Bad Gateway"), "provider_error", 1},
  };
  int fetches = 0;
  for (const auto& k : cases) {
    if (k.fetch_error) script->fetch_answer = std::unexpected(*k.fetch_error);
    auto r = apply(k.request);
    ASSERT_FALSE(r) << k.what;
    EXPECT_EQ(r.error(), k.want) << k.what;
    fetches += k.fetches;
    EXPECT_EQ(script->fetches, fetches) << k.what;
    EXPECT_EQ(snapshot(), before) << k.what;
  }
  EXPECT_EQ(logs.count("plan_check: planlar güncellenemedi: HTTP 502 Bad Gateway"), 1u);
  EXPECT_EQ(logs.count("planlar güncellenemedi"), 1u) << "only an unknown failure is logged";
  EXPECT_EQ(script->imports, 0);
  EXPECT_TRUE(heard->audits.empty());

  // 92 dates pass (a leap year's first of January to first of April).
  script->fetch_answer = plan_import::ImportFetchResult{};
  auto longest = apply(with("2024-01-01", "2024-04-01", "lila"));
  ASSERT_FALSE(longest);
  EXPECT_EQ(longest.error(), "report_stale");  // read every date, and a is an orphan no more

  exec("UPDATE app_settings SET external_provider = '' WHERE id = 1");
  auto none = apply(body({}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no_provider");
  EXPECT_TRUE(auto_sync::try_provider_operation().has_value());
}

runtime::awaitable<void> wait_forever() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, chr::hours(1));
  co_await timer.async_wait(boost::asio::use_awaitable);
}

TEST_F(ApplyPlans, OnePermitForAllProviderWorkGivenBackOnEveryPath) {
  {
    auto held = auto_sync::try_provider_operation();
    ASSERT_TRUE(held);
    auto r = apply(body({a}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "busy");
    EXPECT_EQ(script->fetches, 0);
  }
  // While an apply fetches, a second apply and a lesson-hour apply answer "busy" at once.
  std::vector<std::string> nested;
  script->during_fetch = [&]() -> runtime::awaitable<void> {
    auto sources = scripted_sources(script);
    auto plans_request = body({});
    auto plans_outlets = outlets();
    auto again = co_await plan_check::apply_plan_check_plans(pool, sources, std::move(plans_request),
                                                             std::move(plans_outlets));
    nested.push_back(again ? "ran" : again.error());
    ApplySaatBody saat_request{"2025-03-04", "2025-03-04", "lila", std::nullopt, std::nullopt};
    plan_check::ApplySaatOutlets saat_outlets;
    auto saat = co_await plan_check::apply_plan_check_saat(pool, sources, std::move(saat_request),
                                                           std::move(saat_outlets));
    nested.push_back(saat ? "ran" : saat.error());
  };
  auto r = apply(body({a}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(nested, (std::vector<std::string>{"busy", "busy"}));
  EXPECT_TRUE(auto_sync::try_provider_operation().has_value());

  // An apply abandoned while it fetches gives the permit back with its frame.
  script->during_fetch = [] { return wait_forever(); };
  EXPECT_THROW(apply(body({a}), chr::milliseconds(300)), std::runtime_error);
  EXPECT_TRUE(auto_sync::try_provider_operation().has_value());
}

TEST_F(ApplyPlans, TheLessonHourWalkTellsEachDayAndAuditsEvenAStop) {
  plan_check::ApplySaatOutlets o;
  o.progress = [h = heard](nlohmann::json p) { h->progress.push_back(std::move(p)); };
  o.audit = [h = heard](nlohmann::json details) { h->audits.push_back(std::move(details)); };
  auto walk = [&](ApplySaatBody request) {
    return run_async(plan_check::apply_plan_check_saat(pool, scripted_sources(script), std::move(request), o));
  };
  script->walk_days = {"2025-03-04", "2025-03-05", "2025-03-06"};
  const std::vector<plans::ConfirmedRow> confirmed = {{"2025-03-04", "r1", "09:00"}, {"2025-03-04", "r1", "09:00"}};
  auto r = walk({"2025-03-04", "2025-03-06", "lila", std::nullopt, confirmed});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(wire::write(*r), R"({"days":3,"proposed":6,"applied":3,"failed":0,"skipped_low_confidence":0,)"
                             R"("skipped_other":3,"skipped_not_confirmed":0,"day_errors":0})");
  ASSERT_TRUE(script->written_confirmed);
  EXPECT_EQ(*script->written_confirmed, (plans::ConfirmedRows{{"2025-03-04", "r1", "09:00"}}));
  ASSERT_EQ(heard->progress.size(), 3u);
  EXPECT_EQ(heard->progress[2].dump(), R"({"day":"2025-03-06","index":3,"phase":"saat","total":3})");
  ASSERT_EQ(heard->audits.size(), 1u);
  EXPECT_EQ(heard->audits[0]["provider"], "lila");
  EXPECT_EQ(heard->audits[0]["start"], "2025-03-04");
  EXPECT_EQ(heard->audits[0]["end"], "2025-03-06");
  EXPECT_EQ(heard->audits[0]["summary"]["applied"], 3);
  EXPECT_FALSE(heard->audits[0].contains("stopped"));

  // No confirmations: the walk gets no set and lets every row through.
  ASSERT_TRUE(walk({"2025-03-04", "2025-03-06", "lila", std::nullopt, std::nullopt}));
  EXPECT_FALSE(script->written_confirmed);

  // A credential failure on the third day: the two days written before it are audited.
  script->walk_stop = "credentials_error";
  auto stopped = walk({"2025-03-04", "2025-03-06", "lila", std::nullopt, std::nullopt});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "credentials_error");
  ASSERT_EQ(heard->audits.size(), 3u);
  EXPECT_EQ(heard->audits[2]["stopped"], "credentials_error");
  EXPECT_EQ(heard->audits[2]["summary"]["days"], 3);
  EXPECT_EQ(heard->audits[2]["summary"]["applied"], 2);
  EXPECT_TRUE(auto_sync::try_provider_operation().has_value());

  // Refusals, before any walk: the provider's name byte for byte, then the range.
  const int walks = script->write_backs;
  auto changed = walk({"2025-03-04", "2025-03-06", "Lila", std::nullopt, std::nullopt});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "provider_changed");
  auto too_long = walk({"2025-01-01", "2025-04-03", "lila", std::nullopt, std::nullopt});
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "range_too_long");
  EXPECT_EQ(script->write_backs, walks);
  EXPECT_EQ(heard->audits.size(), 3u);
}

TEST(OrphanPlanIds, TheSourceCheckPairingDecides) {
  auto plan = [](std::int64_t id, std::string start, std::string end, std::vector<std::string> students,
                 std::optional<std::string> link) {
    db::LinkedPlanRow p;
    p.zuv_plan_id = id;
    p.planned_start = "2025-03-04T" + start + ":00+03:00";
    p.planned_end = "2025-03-04T" + end + ":00+03:00";
    p.educator_uuid = "e1";
    p.students = std::move(students);
    p.external_plan_id = std::move(link);
    return p;
  };
  const std::vector<ImportPerson> people = {person("educator", "E1", "e1"), person("student", "S1", "s1"),
                                            person("student", "S2", "s2"), person("student", "S9", std::nullopt)};
  struct Case {
    const char* what;
    std::vector<db::LinkedPlanRow> plans;
    std::vector<ImportLesson> lessons;
    std::vector<std::int64_t> want;
  };
  const std::vector<Case> cases = {
      {"no lessons, no plans", {}, {}, {}},
      {"its lesson pairs with an earlier plan",
       {plan(2, "08:50", "09:30", {"s1"}, std::nullopt), plan(1, "09:10", "09:50", {"s1"}, "L1")},
       {lesson("L1", "2025-03-04", "09:00", "09:40", "E1", {"S1"})},
       {1}},
      {"its lesson moved", {plan(3, "09:00", "09:40", {"s1"}, "L3")},
       {lesson("L3", "2025-03-04", "12:00", "12:40", "E1", {"S1"})}, {}},
      {"its lesson has someone unknown", {plan(4, "09:00", "09:40", {"s1"}, "L4")},
       {lesson("L4", "2025-03-04", "09:00", "09:40", "E1", {"S9"})}, {}},
      {"its lesson has other students", {plan(5, "09:00", "09:40", {"s1"}, "L5")},
       {lesson("L5", "2025-03-04", "09:00", "09:40", "E1", {"S2"})}, {}},
      {"a later plan takes the id", {plan(6, "09:00", "09:40", {"s1"}, "L6"), plan(7, "11:00", "11:40", {"s2"}, "L6")},
       {}, {7}},
      {"no link is no orphan", {plan(8, "09:00", "09:40", {"s1"}, std::nullopt)}, {}, {}},
  };
  for (const auto& k : cases) {
    auto got = plan_check::orphan_plan_ids_of_day(k.plans, k.lessons, people);
    std::ranges::sort(got);
    EXPECT_EQ(got, k.want) << k.what;
  }
}

}  // namespace
}  // namespace quorel::test
